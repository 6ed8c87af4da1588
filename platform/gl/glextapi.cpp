/*
 * Holds the table of newer GL entry points and fills it from the caller's lookup. The same macro
 * list feeds the size check and the loader. No result is reported, so users test the pointers they
 * need.
 */
#include "platform/gl/glextapi.h"

namespace kestrel_platform {

GLExtFunctionTable gGLExtAPI{};

namespace {

// Every entry of GLExtFunctionTable, by its name without the "gl" prefix.
#define KESTREL_GLEXTAPI_ENTRIES(X)                                                        \
  X(ActiveTexture) X(ActiveTextureARB) X(MultiTexCoord4fv) X(MultiTexCoord4fvARB)          \
  X(SecondaryColor3fv) X(DrawBuffers) X(DrawBuffersATI) X(GenFramebuffers)                \
  X(DeleteFramebuffers) X(BindFramebuffer) X(IsFramebuffer) X(FramebufferTexture2D)       \
  X(CheckFramebufferStatus) X(GetFramebufferAttachmentParameteriv) X(GenSamplers)         \
  X(DeleteSamplers) X(BindSampler) X(SamplerParameteri) X(GenProgramsARB)                 \
  X(DeleteProgramsARB) X(BindProgramARB) X(ProgramStringARB) X(GetProgramivARB)           \
  X(ProgramEnvParameter4fvARB) X(ProgramLocalParameter4fvARB)                             \
  X(GetProgramLocalParameterfvARB) X(VertexAttrib4fvARB) X(VertexAttribPointerARB)        \
  X(EnableVertexAttribArrayARB) X(DisableVertexAttribArrayARB) X(FenceSync)               \
  X(ClientWaitSync) X(DeleteSync) X(TextureBarrier) X(TextureBarrierNV) X(ClearTexImage)

// Turns the list into 0 +1 +1 and so on, 36 in all, which must match the struct's size in
// pointers.
#define KESTREL_GLEXTAPI_COUNT(name) +1
// An entry added to GLExtFunctionTable but not to the list above would stay
// null.
static_assert(sizeof(GLExtFunctionTable) ==
                  (0 KESTREL_GLEXTAPI_ENTRIES(KESTREL_GLEXTAPI_COUNT)) * sizeof(GLProc),
              "KESTREL_GLEXTAPI_ENTRIES must list every entry of GLExtFunctionTable");
#undef KESTREL_GLEXTAPI_COUNT

}  // namespace

void loadGLExtAPI(GLProc (*lookup)(const char* name)) {
  // Starts all null and replaces the whole global table at the end, so nothing from an earlier
  // load survives.
  GLExtFunctionTable table{};
// Core and suffixed names are separate entries: TextureBarrierNV gets only the answer for
// "glTextureBarrierNV", and neither spelling fills in for the other. The cast restores the real
// signature, which a call must go through.
#define KESTREL_GLEXTAPI_LOAD(name) \
  table.name = reinterpret_cast<decltype(table.name)>(lookup("gl" #name));
  KESTREL_GLEXTAPI_ENTRIES(KESTREL_GLEXTAPI_LOAD)
#undef KESTREL_GLEXTAPI_LOAD
  gGLExtAPI = table;
}

}  // namespace kestrel_platform
