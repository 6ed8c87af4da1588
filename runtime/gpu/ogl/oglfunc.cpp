/*
 * Queries the current GL context's extension and vendor strings and fills a table of entry points
 * that have to be fetched at run time. Most queries come in two forms: one works on strings passed
 * in, the other reads them from the current context and forwards to the first, so the short forms
 * need a context to be current. Loading checks the needed extensions first and only then fetches
 * pointers, and a missing necessity ends the program. Optional entries are left null instead, and
 * callers test the pointer before using the feature.
 */
#include "runtime/gpu/ogl/oglfunc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gl/extensionlist.h"
#include "runtime/check.h"
#include "runtime/gpu/gpubase.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglfunc";

// Every name here has to be present for hasNVExtensions to be true; missingNVExtensions walks the
// same list, so the two cannot disagree.
const char* const kNVExtensions[] = {"GL_ARB_fragment_program", "GL_NV_float_buffer",
                                     "GL_NV_fragment_program", "GL_NV_texture_rectangle"};
const char* const kATIExtensions[] = {"GL_ARB_fragment_program", "GL_ARB_vertex_program",
                                      "GL_ATI_draw_buffers", "GL_EXT_texture_rectangle",
                                      "GL_ATI_texture_float"};
// Alternatives, unlike the two lists above: one of them is enough. loadGLFunctions tests them by
// index, so a name added here also needs a test there.
const char* const kTextureRectangleExtensions[] = {
    "GL_NV_texture_rectangle", "GL_ARB_texture_rectangle", "GL_EXT_texture_rectangle"};

// glGetString returns unsigned characters, hence the cast, and gives null when no context is
// current.
const char* glString(GLenum name) {
  return reinterpret_cast<const char*>(glGetString(name));
}

// A missing string (no current context) is printed as empty rather than
// handed to printf as a null pointer.
const char* printable(const char* s) { return s != nullptr ? s : ""; }

template <std::size_t N>
bool allSupported(const char* extensions, const char* const (&names)[N]) {
  for (const char* name : names)
    if (!isExtensionSupported(extensions, name)) return false;
  return true;
}

// Joins the absent names with single spaces, in list order. With only the second and fourth NV
// names absent, the result is "GL_NV_float_buffer GL_NV_texture_rectangle"; with none absent it is
// empty.
template <std::size_t N>
std::string missing(const char* extensions, const char* const (&names)[N]) {
  std::string out;
  for (const char* name : names) {
    if (isExtensionSupported(extensions, name)) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// Fetches `name` into `slot`; a required entry the driver lacks is fatal.
template <typename Function>
void fetchEntry(Function& slot, const char* name, bool required, const GLProcFetcher& fetch) {
  // An absent optional entry falls through and stores null, overwriting whatever the slot held
  // before.
  PROC entry = fetch(name);
  if (entry == nullptr && required)
    reportFatal(kSourceUnit, __LINE__, (std::string("Failed to load") + name).c_str());
  // Through the generic function type, which every entry point's type may
  // be cast to and from.
  slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

// The framebuffer-object entries under the names the extension string
// offers; a name fetched without the extension could be a dispatch stub.
void fetchFramebufferObjects(GLExtensionFunctions& table, const char* extensions,
                             const GLProcFetcher& fetch) {
  // The ARB extension uses the unsuffixed names, the EXT one appends EXT: glGenFramebuffers
  // against glGenFramebuffersEXT. ARB wins when both are offered, and all five entries come from
  // the same family.
  std::string suffix;
  if (isExtensionSupported(extensions, "GL_ARB_framebuffer_object")) {
    suffix = "";
  } else if (isExtensionSupported(extensions, "GL_EXT_framebuffer_object")) {
    suffix = "EXT";
  } else {
    // Cleared explicitly so that a table filled earlier for another context keeps no stale
    // pointers and hasFramebufferObjects answers false.
    table.GenFramebuffers = nullptr;
    table.DeleteFramebuffers = nullptr;
    table.BindFramebuffer = nullptr;
    table.FramebufferTexture2D = nullptr;
    table.CheckFramebufferStatus = nullptr;
    return;
  }
  fetchEntry(table.GenFramebuffers, ("glGenFramebuffers" + suffix).c_str(), false, fetch);
  fetchEntry(table.DeleteFramebuffers, ("glDeleteFramebuffers" + suffix).c_str(), false, fetch);
  fetchEntry(table.BindFramebuffer, ("glBindFramebuffer" + suffix).c_str(), false, fetch);
  fetchEntry(table.FramebufferTexture2D, ("glFramebufferTexture2D" + suffix).c_str(), false,
             fetch);
  fetchEntry(table.CheckFramebufferStatus, ("glCheckFramebufferStatus" + suffix).c_str(), false,
             fetch);
}

}  // namespace

// Zero-initialised, so each pointer is null until loadGLFunctions() has run.
GLExtensionFunctions gGLExt = {};

// ---------------------------------------------------------------------------
// Extension queries

bool isExtensionSupported(const char* extensions, const char* name) {
  return kestrel_platform::extensionListHas(extensions, name);
}

bool isExtensionSupported(const char* name) {
  return isExtensionSupported(glString(GL_EXTENSIONS), name);
}

void requireExtension(const char* extensions, const char* renderer, const char* name) {
  if (isExtensionSupported(extensions, name)) return;
  std::fprintf(stderr, "Extension %s not found for graphics card: \n %s\n", name,
               printable(renderer));
  exitProcess(1);
}

void requireExtension(const char* name) {
  requireExtension(glString(GL_EXTENSIONS), glString(GL_RENDERER), name);
}

// ---------------------------------------------------------------------------
// Capability probes. Their preconditions belong to the NVIDIA flavour's
// start-up and are reported under its name.

bool hasNVExtensions(const char* ext) {
  // Hides the file-level constant of the same name, which is how the check below comes to report
  // under another unit.
  [[maybe_unused]] constexpr char kSourceUnit[] = "nvcontext";
  VXR_PRECONDITION(ext);
  return allSupported(ext, kNVExtensions);
}

bool hasNVExtensions() { return hasNVExtensions(glString(GL_EXTENSIONS)); }

bool hasATIExtensions(const char* extensions) { return allSupported(extensions, kATIExtensions); }

bool hasATIExtensions() { return hasATIExtensions(glString(GL_EXTENSIONS)); }

std::string missingNVExtensions(const char* extensions) {
  return missing(extensions, kNVExtensions);
}

std::string missingATIExtensions(const char* extensions) {
  return missing(extensions, kATIExtensions);
}

bool isNVIDIAVendor(const char* vendor) {
  [[maybe_unused]] constexpr char kSourceUnit[] = "nvcontext";
  VXR_PRECONDITION(vendor);
  // The null test is separate from the precondition, so a null vendor yields false even where the
  // check does not stop the program.
  return vendor != nullptr && std::strstr(vendor, "NVIDIA") != nullptr;
}

bool isNVIDIAVendor() { return isNVIDIAVendor(glString(GL_VENDOR)); }

// The search is case-sensitive, and that matters: "NVIDIA Corporation" contains "ati" in lower
// case and must not match.
bool isATIVendor(const char* vendor) {
  return vendor != nullptr && std::strstr(vendor, "ATI") != nullptr;
}

bool isATIVendor() { return isATIVendor(glString(GL_VENDOR)); }

// ---------------------------------------------------------------------------
// Loading

void loadGLFunctions(GLExtensionFunctions& table, const char* extensions, const char* renderer,
                     const GLProcFetcher& fetch) {
  // Checked before any fetch, so an unsuitable card is reported by extension and renderer name
  // rather than by the first entry point that fails to load.
  requireExtension(extensions, renderer, "GL_ARB_fragment_program");
  requireExtension(extensions, renderer, "GL_ARB_multitexture");
  if (!isExtensionSupported(extensions, kTextureRectangleExtensions[0]) &&
      !isExtensionSupported(extensions, kTextureRectangleExtensions[1]) &&
      !isExtensionSupported(extensions, kTextureRectangleExtensions[2])) {
    std::fprintf(stderr, "Texture Rectangle extension not found for graphics card: \n %s\n",
                 printable(renderer));
    exitProcess(1);
  }

  fetchEntry(table.MultiTexCoord2fvARB, "glMultiTexCoord2fvARB", true, fetch);
  fetchEntry(table.MultiTexCoord4fvARB, "glMultiTexCoord4fvARB", true, fetch);
  fetchEntry(table.ActiveTextureARB, "glActiveTextureARB", true, fetch);
  fetchEntry(table.GenProgramsARB, "glGenProgramsARB", true, fetch);
  fetchEntry(table.BindProgramARB, "glBindProgramARB", true, fetch);
  fetchEntry(table.ProgramStringARB, "glProgramStringARB", true, fetch);
  fetchEntry(table.ProgramLocalParameter4fvARB, "glProgramLocalParameter4fvARB", true, fetch);
  fetchEntry(table.CreatePbufferARB, "wglCreatePbufferARB", true, fetch);
  fetchEntry(table.GetPbufferDCARB, "wglGetPbufferDCARB", true, fetch);
  fetchEntry(table.ReleasePbufferDCARB, "wglReleasePbufferDCARB", true, fetch);
  fetchEntry(table.DestroyPbufferARB, "wglDestroyPbufferARB", true, fetch);
  fetchEntry(table.ChoosePixelFormatARB, "wglChoosePixelFormatARB", true, fetch);
  fetchEntry(table.BindTexImageARB, "wglBindTexImageARB", true, fetch);
  fetchEntry(table.ReleaseTexImageARB, "wglReleaseTexImageARB", true, fetch);
  // Optional: OGLContext::initialize tests this pointer and stays at one draw buffer when it is
  // null.
  fetchEntry(table.DrawBuffersATI, "glDrawBuffersATI", false, fetch);
  fetchEntry(table.ProgramNamedParameter4fvNV, "glProgramNamedParameter4fvNV", false, fetch);
  fetchFramebufferObjects(table, extensions, fetch);
}

// Demands all five, since each is fetched as optional and a driver could supply only some of them.
bool hasFramebufferObjects(const GLExtensionFunctions& table) {
  return table.GenFramebuffers != nullptr && table.DeleteFramebuffers != nullptr &&
         table.BindFramebuffer != nullptr && table.FramebufferTexture2D != nullptr &&
         table.CheckFramebufferStatus != nullptr;
}

void loadGLFunctions() {
  // wglGetProcAddress also needs a current context, and the pointers it returns are only
  // guaranteed for contexts of the same pixel format.
  loadGLFunctions(gGLExt, glString(GL_EXTENSIONS), glString(GL_RENDERER), &wglGetProcAddress);
}

}  // namespace vireo
