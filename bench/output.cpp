/*
 * Wraps a C stream so that the first failed write, flush or close is remembered as text and makes
 * every later print fail. print and close report through fail(), and a caller that sees false can
 * hand the object to exitOnOutputFailure.
 */
#include "bench/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "vireo/vxr.h"

namespace kestrel {

Output::Output(std::FILE* file, std::string name, bool owned)
    : file_(file), name_(std::move(name)), owned_(owned) {}

Output::~Output() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void Output::fail(int error) {
  if (failure_.empty()) failure_ = "cannot write " + name_ + ": " + std::strerror(error);
}

bool Output::print(const char* format, ...) {
  if (failed()) return false;
  if (file_ == nullptr) {
    fail(EBADF);
    return false;
  }
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  // A write that fails inside the C library's buffer shows at the flush.
  if (written < 0 || std::fflush(file_) != 0 || std::ferror(file_)) {
    fail(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool Output::close() {
  if (file_ == nullptr) {
    if (!failed()) fail(EBADF);
    return false;
  }
  // Given up before the close, so the destructor cannot close it again and a later print finds a
  // null file.
  std::FILE* file = file_;
  file_ = nullptr;
  owned_ = false;
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  // Saved because fclose may change errno. It is also reported first, since fail() keeps only the
  // first error.
  const int flushError = errno;
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) fail(flushError != 0 ? flushError : EIO);
  if (!closed) fail(errno != 0 ? errno : EIO);
  return !failed();
}

Output& standardOutput() {
  static Output output(stdout, "standard output");
  return output;
}

void exitOnOutputFailure(const Output& output) {
  std::fprintf(stderr, "kestrel: %s\n", output.failure().c_str());
  std::fflush(stderr);
  vireo::finish();
  std::exit(kOutputFailureStatus);
}

}  // namespace kestrel
