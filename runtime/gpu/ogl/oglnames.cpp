/*
 * Forwards the owners' deletions to GL; framebuffer names go through the loaded extension table,
 * which must be filled first.
 */
#include "runtime/gpu/ogl/oglnames.h"

#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {

void DeleteTexturesCall::operator()(GLsizei count, const GLuint* names) const {
  glDeleteTextures(count, names);
}

void DeleteFramebuffersCall::operator()(GLsizei count, const GLuint* names) const {
  glDeleteFramebuffers(count, names);
}

}  // namespace vireo
