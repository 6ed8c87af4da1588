// On Windows: the system's Win32 header, in place of the Linux stand-in of
// the same name. NOMINMAX keeps min and max free for the standard library.
#ifndef KESTREL_PLATFORM_WIN32_WIN32_H
#define KESTREL_PLATFORM_WIN32_WIN32_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace kestrel_platform {

// Why the last window, OpenGL context or Direct3D device could not be made,
// in words: a reason set by setLastFailureReason, else the system's text
// for GetLastError ("error N: ..."); empty while neither says anything.
const char* lastFailureReason();
void setLastFailureReason(const std::string& reason);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_WIN32_WIN32_H
