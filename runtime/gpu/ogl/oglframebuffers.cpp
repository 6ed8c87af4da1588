/*
 * Shadows the GL framebuffer binding and each object's attachments, and issues GL calls only where
 * a request differs from that record. Reads and draws each bind their own object before touching
 * attachments, because glFramebufferTexture2D acts on whichever framebuffer is bound. Completeness
 * is cached with the attachments and holds until one of them changes.
 */
#include "runtime/gpu/ogl/oglframebuffers.h"

#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {
namespace {
constexpr GLenum kColorAttachments[kDirectDrawOutputs] = {
    GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
}  // namespace

OGLFramebuffers::OGLFramebuffers(GLuint offscreen) : offscreen_(offscreen), bound_(offscreen) {
  glGenFramebuffers(1, draw_.put());
  glGenFramebuffers(1, read_.put());
  // The read framebuffer is never drawn into, the draw framebuffer never
  // read: each selects nothing for the other.
  bind(read_);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  bind(draw_);
  glReadBuffer(GL_NONE);
  bind(offscreen_);
}

OGLFramebuffers::~OGLFramebuffers() {
  // Deleting the bound framebuffer would drop the binding to 0, so the window's object goes back
  // first.
  bind(offscreen_);
  draw_.reset();
  read_.reset();
}

void OGLFramebuffers::bind(GLuint framebuffer) {
  if (bound_ == framebuffer) return;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  bound_ = framebuffer;
}

bool OGLFramebuffers::bindForRead(GLuint texture) {
  bind(read_);
  if (readAttached_ != texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, texture,
                           0);
    // Recorded even if the check below fails, so repeated reads of an unattachable texture return
    // false without GL calls.
    readAttached_ = texture;
    readComplete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  return readComplete_;
}

void OGLFramebuffers::attachToDraw(unsigned index, GLuint texture) {
  if (drawAttached_[index] == texture) return;
  glFramebufferTexture2D(GL_FRAMEBUFFER, kColorAttachments[index], GL_TEXTURE_RECTANGLE_ARB,
                         texture, 0);
  drawAttached_[index] = texture;
  drawChecked_ = false;
}

bool OGLFramebuffers::bindForDraw(const GLuint* textures, unsigned count) {
  bind(draw_);
  // Attachments beyond the outputs go: rendering is limited to the area
  // every attachment covers, so a smaller texture left attached would clip
  // the draw.
  for (unsigned i = 0; i < kDirectDrawOutputs; ++i) attachToDraw(i, i < count ? textures[i] : 0);
  // Draw buffers are stored in the framebuffer object, so unchanged attachments need no new
  // selection. Going from outputs {5, 7} to {5} empties slot 1, which clears drawChecked_ and
  // selects again.
  if (drawChecked_) return drawComplete_;
  GLenum buffers[kDirectDrawOutputs];
  for (unsigned i = 0; i < count; ++i) {
    buffers[i] = textures[i] != 0 ? kColorAttachments[i] : GL_NONE;
  }
  if (count == 1) {
    glDrawBuffer(buffers[0]);
  } else {
    glDrawBuffersATI(static_cast<GLsizei>(count), buffers);
  }
  drawChecked_ = true;
  drawComplete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  return drawComplete_;
}

void OGLFramebuffers::forget(GLuint texture) {
  // Zero marks an empty slot and would match every unused attachment below.
  if (texture == 0) return;
  if (readAttached_ == texture) {
    bind(read_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, 0, 0);
    readAttached_ = 0;
    readComplete_ = false;
  }
  for (unsigned i = 0; i < kDirectDrawOutputs; ++i) {
    if (drawAttached_[i] != texture) continue;
    // Stays bound on return; the next bind call switches away as needed.
    bind(draw_);
    attachToDraw(i, 0);
  }
}

}  // namespace vireo
