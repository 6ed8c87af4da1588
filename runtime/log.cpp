#include "runtime/log.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace vireo {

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
  if (const char* level = std::getenv("VXR_LOG_LEVEL")) level_ = std::atoi(level);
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
