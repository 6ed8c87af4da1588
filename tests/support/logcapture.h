// The runtime's log written into a string while in scope, for tests of what
// the runtime logs. Only for test programs that link the runtime.
#ifndef KESTREL_TESTS_SUPPORT_LOGCAPTURE_H
#define KESTREL_TESTS_SUPPORT_LOGCAPTURE_H

#include <sstream>
#include <string>

#include "runtime/log.h"

namespace testing_support {

// Sets the log's level to `level` and its stream to a string; on leaving the
// scope the log is off again (level -1) and picks its stream anew on next
// use.
class LogCapture {
 public:
  explicit LogCapture(int level = 1) {
    vireo::Log::instance().setLevel(level);
    vireo::Log::instance().setStream(&out_, false);
  }
  ~LogCapture() {
    vireo::Log::instance().setStream(nullptr, false);
    vireo::Log::instance().setLevel(-1);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was logged so far.
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_SUPPORT_LOGCAPTURE_H
