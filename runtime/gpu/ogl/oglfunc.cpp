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
  PROC entry = fetch(name);
  if (entry == nullptr && required)
    VXR_FATAL((std::string("Failed to load") + name).c_str());
  // Through the generic function type, which every entry point's type may
  // be cast to and from.
  slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

// The suffix of the framebuffer-object names the extension string offers;
// null when it offers none (a name fetched without it could be a dispatch stub).
const char* framebufferObjectSuffix(const char* extensions) {
  if (isExtensionSupported(extensions, "GL_ARB_framebuffer_object")) return "";
  if (isExtensionSupported(extensions, "GL_EXT_framebuffer_object")) return "EXT";
  return nullptr;
}

// Fetches the entry point `name` into `slot` as its kind says.
template <typename Function>
void fetchRow(Function& slot, const char* name, GLEntryKind kind, const char* framebufferSuffix,
              const GLProcFetcher& fetch) {
  switch (kind) {
    case GLEntryKind::kRequired:
    case GLEntryKind::kOptional:
      fetchEntry(slot, name, kind == GLEntryKind::kRequired, fetch);
      return;
    case GLEntryKind::kFramebufferObject:
      if (framebufferSuffix == nullptr)
        slot = nullptr;
      else
        fetchEntry(slot, (std::string(name) + framebufferSuffix).c_str(), false, fetch);
      return;
  }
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
  requireExtension(extensions, renderer, "GL_ARB_fragment_program");
  requireExtension(extensions, renderer, "GL_ARB_multitexture");
  if (!isExtensionSupported(extensions, kTextureRectangleExtensions[0]) &&
      !isExtensionSupported(extensions, kTextureRectangleExtensions[1]) &&
      !isExtensionSupported(extensions, kTextureRectangleExtensions[2])) {
    std::fprintf(stderr, "Texture Rectangle extension not found for graphics card: \n %s\n",
                 printable(renderer));
    exitProcess(1);
  }

  const char* const framebufferSuffix = framebufferObjectSuffix(extensions);
#define VXR_OGL_FETCH(prefix, name, type, kind) \
  fetchRow(table.name, #prefix #name, GLEntryKind::kind, framebufferSuffix, fetch);
  VXR_OGL_ENTRY_POINTS(VXR_OGL_FETCH)
#undef VXR_OGL_FETCH
}

bool hasFramebufferObjects(const GLExtensionFunctions& table) {
#define VXR_OGL_FRAMEBUFFER_PRESENT(prefix, name, type, kind) \
  &&(GLEntryKind::kind != GLEntryKind::kFramebufferObject || table.name != nullptr)
  return true VXR_OGL_ENTRY_POINTS(VXR_OGL_FRAMEBUFFER_PRESENT);
#undef VXR_OGL_FRAMEBUFFER_PRESENT
}

void loadGLFunctions() {
  loadGLFunctions(gGLExt, glString(GL_EXTENSIONS), glString(GL_RENDERER), &wglGetProcAddress);
}

// ---------------------------------------------------------------------------
// Guards on the list of entry points

#define VXR_OGL_COUNT(prefix, name, type, kind) +1
// Every row is one function pointer, so the table reads as its entries in
// row order.
static_assert(sizeof(GLExtensionFunctions) ==
                  (0 VXR_OGL_ENTRY_POINTS(VXR_OGL_COUNT)) * sizeof(PROC),
              "each row of VXR_OGL_ENTRY_POINTS must be one function pointer of the table");
#undef VXR_OGL_COUNT

// The routing lines of oglfunc.h are written out by hand; each row's
// published name must name its own entry of gGLExt. A row without a routing
// line does not compile here (the name is undeclared, or is the prototype
// <GL/gl.h> declares).
#define VXR_OGL_ROUTED(prefix, name, type, kind)   \
  static_assert(&(prefix##name) == &gGLExt.name, \
                "oglfunc.h must route " #prefix #name " to gGLExt." #name);
VXR_OGL_ENTRY_POINTS(VXR_OGL_ROUTED)
#undef VXR_OGL_ROUTED

}  // namespace vireo
