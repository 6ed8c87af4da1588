// The runtime's leveled diagnostic log.
//
// Switched and directed by the environment, read once when the log is first
// used: VXR_LOG_LEVEL (an entry of level L is written when the level is at
// least L; unset means -1, nothing), VXR_LOG_PATH (a file created or truncated
// when the first line is written; unset or empty means standard error) and
// VXR_LOG_PREFIX (written at the start of every line).
//
// One line:
//   { LogEntry entry(3); if (entry) entry.stream() << "GPU - ..." << n; }
#ifndef VIREO_RUNTIME_LOG_H
#define VIREO_RUNTIME_LOG_H

#include <memory>
#include <ostream>
#include <string>

namespace vireo {

// The level a VXR_LOG_LEVEL text sets: its leading integer (after blanks,
// with an optional sign), 0 when it has none. Values beyond int clamp: a
// huge one to INT_MAX (everything), a hugely negative one to INT_MIN
// (nothing).
int parseLogLevel(const char* text);

class Log {
 public:
  // The process's log, created on the first call; finished at exit (flushed,
  // and closed if it owns its stream).
  static Log& instance();

  bool enabled(int level) const { return level_ >= level; }
  // The output stream, chosen on first use. A log file that cannot be opened
  // gives a stream in a failed state: lines are then lost silently.
  std::ostream& stream();
  void setLevel(int level) { level_ = level; }
  // Replaces the stream; the old one is closed first when the log owns it.
  // The log takes ownership of `stream` when `owned` is true.
  void setStream(std::ostream* stream, bool owned);
  const char* prefix() const { return hasPrefix_ ? prefix_.c_str() : nullptr; }

  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  Log();

  bool hasPrefix_ = false;
  std::string prefix_;
  bool hasPath_ = false;
  std::string path_;
  std::ostream* stream_ = nullptr;
  bool owned_ = false;
  int level_ = -1;
};

// One log line: writes the prefix at construction and the line end (with a
// flush) at destruction, only when its level is enabled.
class LogEntry {
 public:
  explicit LogEntry(int level);
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  explicit operator bool() const { return enabled_; }
  // The log's stream; write to it only when the entry is enabled.
  std::ostream& stream() { return Log::instance().stream(); }

 private:
  bool enabled_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_LOG_H
