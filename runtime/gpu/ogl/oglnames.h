// GL object names owned the way the window owns its handles (OwnedHandle in
// oglwindow.h): an owner holds the names one glGen* call wrote into it and
// deletes them, with one call of its kind's delete function, when it is
// reset or goes.
//
// Deleting a name needs a GL context current that holds its object (the one
// that made it, or one sharing its objects). Owners whose names must go at a
// given point, before that context stops being current or in a fixed order
// with other calls, are reset there; their own destruction then deletes
// nothing.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLNAMES_H
#define VIREO_RUNTIME_GPU_OGL_OGLNAMES_H

#include <cstddef>

#include "platform/gl/glapi.h"

namespace vireo {

// The call that deletes each kind of name: `count` names at `names`.
struct DeleteTexturesCall {
  void operator()(GLsizei count, const GLuint* names) const;
};
struct DeleteFramebuffersCall {
  void operator()(GLsizei count, const GLuint* names) const;
};

// N names of one kind, deleted together by Delete.
template <typename Delete, std::size_t N = 1>
class OwnedGLNames {
 public:
  OwnedGLNames() = default;
  ~OwnedGLNames() { reset(); }
  OwnedGLNames(const OwnedGLNames&) = delete;
  OwnedGLNames& operator=(const OwnedGLNames&) = delete;

  // Deletes the names held, if any, and returns the room for the N names a
  // glGen* call is to write: they are owned from then on.
  GLuint* put() {
    reset();
    return names_;
  }
  // Deletes the names held, if any, in one call; none is held afterwards.
  void reset() {
    if (!*this) return;
    Delete()(static_cast<GLsizei>(N), names_);
    for (GLuint& name : names_) name = 0;
  }

  // Whether names are held (0 names no object).
  explicit operator bool() const {
    for (GLuint name : names_) {
      if (name != 0) return true;
    }
    return false;
  }
  GLuint get(std::size_t i = 0) const { return names_[i]; }
  // A single name reads as that name, so that it goes wherever GL takes
  // one; the owner keeps it.
  operator GLuint() const {
    static_assert(N == 1, "only a single name reads as a name");
    return names_[0];
  }

 private:
  GLuint names_[N] = {};
};

using OwnedTextureName = OwnedGLNames<DeleteTexturesCall>;
using OwnedFramebufferName = OwnedGLNames<DeleteFramebuffersCall>;

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLNAMES_H
