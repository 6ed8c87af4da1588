// Why a window, context or device could not be made, on Windows: the
// system's own words for the thread's last error.
#include <string>

#include "platform/win32/win32.h"

namespace kestrel_platform {
namespace {
std::string& reason() {
  static std::string text;
  return text;
}
}  // namespace

const char* lastFailureReason() {
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) return reason().c_str();
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     0, text, sizeof text, nullptr);
  std::string message = "error " + std::to_string(error);
  if (length != 0) {
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
      words.pop_back();
    message += ": " + words;
  }
  if (!reason().empty()) message = reason() + " (" + message + ")";
  static std::string last;
  last = message;
  return last.c_str();
}

void setLastFailureReason(const std::string& text) { reason() = text; }

}  // namespace kestrel_platform
