// Whether an extension string names an extension: the one matcher of the
// EGL layer and the OpenGL back end. Header-only and free of any API, so
// that the back end uses it on every platform.
#ifndef KESTREL_PLATFORM_GL_EXTENSIONLIST_H
#define KESTREL_PLATFORM_GL_EXTENSIONLIST_H

#include <cstring>

namespace kestrel_platform {

// Whether the space-separated extension `list` (an EGL or GL extension
// string; null counts as empty) names `name` as a whole word: another
// extension that merely contains it (GL_ARB_fragment_program_shadow for
// GL_ARB_fragment_program) is not it. A null or empty name is never named.
inline bool extensionListHas(const char* list, const char* name) {
  if (list == nullptr || name == nullptr || *name == '\0') return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_GL_EXTENSIONLIST_H
