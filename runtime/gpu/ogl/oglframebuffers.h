// The framebuffer objects through which the OpenGL back end reaches stream
// textures directly: one to read a texture with glReadPixels, one to draw a
// pass into its output textures, with no pbuffer and no copy in between.
//
// Both live in the one GL context the direct path draws in (the window's:
// framebuffer objects are not shared between contexts), next to the
// window's own framebuffer object, which the pbuffer path of this back end
// still draws into where a direct draw or read cannot be made. Every bind of
// GL_FRAMEBUFFER in that context goes through this class, so that binding
// what is bound costs no GL call, and each object keeps what is attached to
// it: a pass drawing into the same outputs as the last, or a read of the
// texture read last, changes nothing but the binding.
//
// A texture whose format the driver cannot render into (a three-component
// float texture need not be colour-renderable) leaves its framebuffer
// incomplete: the bind says so and the caller takes another way. GL errors
// are left for the caller's checks.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLFRAMEBUFFERS_H
#define VIREO_RUNTIME_GPU_OGL_OGLFRAMEBUFFERS_H

#include "platform/gl/glapi.h"
#include "runtime/gpu/ogl/oglnames.h"

namespace vireo {

// Colour attachments of the draw framebuffer: one per output of a pass.
constexpr unsigned kDirectDrawOutputs = 4;

class OGLFramebuffers {
 public:
  // Makes the two framebuffer objects in the current context, where
  // `offscreen` (the window's framebuffer object) is bound.
  explicit OGLFramebuffers(GLuint offscreen);
  // Binds `offscreen` and deletes the two; the context must be current.
  ~OGLFramebuffers();
  OGLFramebuffers(const OGLFramebuffers&) = delete;
  OGLFramebuffers& operator=(const OGLFramebuffers&) = delete;

  // Binds the window's framebuffer object, for the pbuffer path.
  void bindOffscreen() { bind(offscreen_); }
  // Attaches the rectangle texture `texture` as the read framebuffer's only
  // colour buffer (read buffer colour attachment 0) and binds that
  // framebuffer. False when it is not complete with the texture attached.
  bool bindForRead(GLuint texture);
  // Attaches textures[i] (0: nothing) as colour attachment i of the draw
  // framebuffer for i below `count` (1 to kDirectDrawOutputs), detaches the
  // rest, selects the attached ones as draw buffers (GL_NONE for the others)
  // and binds it. False when it is not complete with them attached. Several
  // draw buffers need glDrawBuffersATI.
  bool bindForDraw(const GLuint* textures, unsigned count);
  // Detaches `texture` wherever it is attached; call before deleting it (a
  // deleted texture stays attached to framebuffers that are not bound, and
  // its name may be given to a new texture).
  void forget(GLuint texture);

  // What is bound, for tests.
  GLuint bound() const { return bound_; }
  GLuint drawFramebuffer() const { return draw_.get(); }
  GLuint readFramebuffer() const { return read_.get(); }

 private:
  void bind(GLuint framebuffer);
  void attachToDraw(unsigned index, GLuint texture);

  GLuint offscreen_;
  OwnedFramebufferName draw_;
  OwnedFramebufferName read_;
  GLuint bound_;
  // What each framebuffer has attached, and whether it was complete so.
  GLuint drawAttached_[kDirectDrawOutputs] = {};
  bool drawComplete_ = false;
  bool drawChecked_ = false;
  GLuint readAttached_ = 0;
  bool readComplete_ = false;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLFRAMEBUFFERS_H
