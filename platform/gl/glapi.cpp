/*
 * Holds the table of GL 1.1 pointers and fills it by asking the caller's lookup for each name. One
 * macro list drives both the size check and the loader, so a new entry needs a struct member and a
 * list item.
 */
#include "platform/gl/glapi.h"

namespace kestrel_platform {

GLFunctionTable gGL{};

namespace {

// Every entry of GLFunctionTable, by its name without the "gl" prefix.
#define KESTREL_GLAPI_ENTRIES(X)                                                    \
  X(Begin) X(BindTexture) X(Clear) X(ClearColor) X(ClearDepth) X(Color4fv)          \
  X(CopyTexSubImage2D) X(CullFace) X(DeleteTextures) X(DepthFunc) X(Disable)        \
  X(DrawArrays) X(DrawBuffer) X(Enable) X(End) X(Finish) X(Flush) X(FrontFace)      \
  X(GenTextures) X(GetError) X(GetIntegerv) X(GetString) X(GetTexImage)             \
  X(GetTexLevelParameteriv) X(IsTexture) X(PixelStorei) X(ReadBuffer) X(ReadPixels) \
  X(TexCoord4fv) X(TexImage2D) X(TexParameteri) X(TexSubImage2D) X(Vertex2fv)       \
  X(Vertex4fv) X(Viewport)

// Each item becomes +1, so the 35 names give 35 pointer sizes. The check compares totals, not
// names.
#define KESTREL_GLAPI_COUNT(name) +1
// An entry added to GLFunctionTable but not to the list above would stay null.
static_assert(sizeof(GLFunctionTable) ==
                  (0 KESTREL_GLAPI_ENTRIES(KESTREL_GLAPI_COUNT)) * sizeof(GLProc),
              "KESTREL_GLAPI_ENTRIES must list every entry of GLFunctionTable");
#undef KESTREL_GLAPI_COUNT

}  // namespace

bool loadGLAPI(GLProc (*lookup)(const char* name)) {
  // Filled locally, so gGL changes only once, after the outcome is known.
  GLFunctionTable table{};
  bool complete = true;
// Clear, for example, looks up "glClear" and stores it in table.Clear. A miss clears the flag for
// good, though the remaining names are still looked up.
#define KESTREL_GLAPI_LOAD(name)                                           \
  table.name = reinterpret_cast<decltype(table.name)>(lookup("gl" #name)); \
  complete = complete && table.name != nullptr;
  KESTREL_GLAPI_ENTRIES(KESTREL_GLAPI_LOAD)
#undef KESTREL_GLAPI_LOAD
  gGL = complete ? table : GLFunctionTable{};
  return complete;
}

}  // namespace kestrel_platform
