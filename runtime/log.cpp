#include "runtime/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace vireo {

int parseLogLevel(const char* text) {
  // strtol reads what atoi reads (blanks, a sign, digits; anything else ends
  // the number, and no number at all is 0), but says when the value does not
  // fit: such a level then means everything or nothing, never a wrapped one.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX || (errno == ERANGE && value == LONG_MAX)) return INT_MAX;
  if (value < INT_MIN || (errno == ERANGE && value == LONG_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

Log& Log::instance() {
  static Log log;
  return log;
}

Log::Log() {
  if (const char* prefix = std::getenv("VXR_LOG_PREFIX")) {
    hasPrefix_ = true;
    prefix_ = prefix;
  }
  if (const char* path = std::getenv("VXR_LOG_PATH")) {
    hasPath_ = true;
    path_ = path;
  }
  if (const char* level = std::getenv("VXR_LOG_LEVEL")) level_ = parseLogLevel(level);
}

Log::~Log() {
  if (stream_ == nullptr) return;
  stream_->flush();
  if (owned_) delete stream_;
}

std::ostream& Log::stream() {
  if (stream_ != nullptr) return *stream_;
  if (hasPath_ && !path_.empty()) {
    // A file that cannot be opened leaves the ofstream failed; writes to it
    // are then discarded without a message.
    stream_ = new std::ofstream(path_, std::ios::out | std::ios::trunc);
    owned_ = true;
  } else {
    stream_ = &std::cerr;
    owned_ = false;
  }
  return *stream_;
}

void Log::setStream(std::ostream* stream, bool owned) {
  if (stream != stream_) {
    if (owned_ && stream_ != nullptr) delete stream_;
    stream_ = stream;
  }
  owned_ = owned;
}

LogEntry::LogEntry(int level) : enabled_(Log::instance().enabled(level)) {
  if (!enabled_) return;
  Log& log = Log::instance();
  if (const char* prefix = log.prefix()) log.stream() << prefix;
}

LogEntry::~LogEntry() {
  if (enabled_) Log::instance().stream() << std::endl;
}

}  // namespace vireo
