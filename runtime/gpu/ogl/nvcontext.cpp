/*
 * Creates the two vendor flavours of the OpenGL context and supplies what differs between them:
 * attribute lists, accepted program targets and texture class. Each create() allocates,
 * initialises and then queries an extension whose answer later calls depend on.
 */
#include "runtime/gpu/ogl/nvcontext.h"

#include <cstring>
#include <new>

#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {

NVContext* NVContext::create() {
  auto* context = new (std::nothrow) NVContext();
  if (context == nullptr) return nullptr;
  context->initialize(nvPixelFormatAttribs().data(), nullptr, nvPbufferAttribs().data());
  // Asked after initialize, which leaves a context current; until then the flag is false and
  // "fp40" ranks -1.
  context->supportsFp40 = isExtensionSupported("GL_NV_fragment_program2");
  return context;
}

int NVContext::rankTargetName(const char* targetName) {
  if (std::strcmp(targetName, "arb") == 0) return 1;
  if (std::strcmp(targetName, "fp30") == 0) return 3;
  if (std::strcmp(targetName, "fp40") == 0) return supportsFp40 ? 4 : -1;
  return -1;
}

TextureHandle NVContext::makeTexture(unsigned width, unsigned height, TextureFormat format) {
  return adoptNewTexture(new NVTexture(width, height, format));
}

ATIContext* ATIContext::create() {
  auto* context = new (std::nothrow) ATIContext();
  if (context == nullptr) return nullptr;
  context->initialize(atiPixelFormatAttribs().data(), nullptr, nullptr);
  // Replaces the default tables and must happen before the first makeTexture, which passes them to
  // each new texture.
  context->textureTables_ = &atiTextureTables(isExtensionSupported("GL_ARB_texture_rg"));
  return context;
}

int ATIContext::rankTargetName(const char* targetName) {
  return std::strcmp(targetName, "arb") == 0 ? 1 : -1;
}

TextureHandle ATIContext::makeTexture(unsigned width, unsigned height, TextureFormat format) {
  return adoptNewTexture(new ATITexture(width, height, format, *textureTables_));
}

}  // namespace vireo
