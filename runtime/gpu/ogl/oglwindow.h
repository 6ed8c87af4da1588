// The OpenGL back end's hidden window and its float pbuffer.
//
// The back end never draws to the screen: it renders into a pbuffer whose
// pixels are 32-bit floats per channel and copies the results into stream
// textures afterwards. OGLWindow owns everything WGL needs for that:
//
// - a hidden 10x10 window, its device context and an ordinary GL context on
//   it, through which the extension entry points and the pbuffer pixel
//   formats are obtained;
// - 16 pbuffer pixel formats, one per combination of 1 to 4 outputs (colour
//   buffer plus 0 to 3 auxiliary buffers) and 1 to 4 float components,
//   chosen once;
// - the current pbuffer, its device context and the GL context used for all
//   rendering. The pbuffer is no larger than the work so far has needed:
//   its sides are powers of two from 16 up to the largest allowed (2048
//   unless the context allows more) and only grow.
//
// Where the driver offers no float pbuffer format (Wine on a display
// without float visuals, some drivers) but has framebuffer objects, the
// "pbuffer" is a framebuffer object with float textures in the window's
// own context instead, with the same sizes, growth and outputs (colour
// attachments 0 to 3). Which one is used is logged at level 0.
//
// The start-up builds one only to probe the hardware; each OpenGL context
// owns one for its whole life and asks it before every draw to make the
// pbuffer fit. Every failure is fatal (vireo::reportFatal, source
// "oglwindow").
#ifndef VIREO_RUNTIME_GPU_OGL_OGLWINDOW_H
#define VIREO_RUNTIME_GPU_OGL_OGLWINDOW_H

#include <memory>
#include <type_traits>

#include "platform/wgl/wgl.h"
#include "platform/win32/win32.h"
#include "runtime/gpu/ogl/oglnames.h"

namespace vireo {

// Capacities, in entries, of the three kinds of attribute list that go into
// pbuffer creation. Every list is (attribute, value) pairs ended by the pair
// (0, 0).
constexpr unsigned kPixelFormatIntAttribCapacity = 64;
constexpr unsigned kPixelFormatFloatAttribCapacity = 16;
constexpr unsigned kPbufferAttribCapacity = 16;

// Four attribute lists of one kind, one per component count 1 to 4, laid out
// back to back: the form in which OGLWindow::preparePbufferFormats takes each
// of its vendor arguments (pass data()).
template <typename T, unsigned kCapacity>
struct AttribListSet {
  T entries[4 * kCapacity];

  const T* data() const { return entries; }
  // The list for `components` (1 to 4).
  T* list(unsigned components) { return entries + (components - 1) * kCapacity; }
  const T* list(unsigned components) const {
    return entries + (components - 1) * kCapacity;
  }
};
using PixelFormatIntAttribLists = AttribListSet<int, kPixelFormatIntAttribCapacity>;
using PixelFormatFloatAttribLists = AttribListSet<float, kPixelFormatFloatAttribCapacity>;
using PbufferAttribLists = AttribListSet<int, kPbufferAttribCapacity>;

// The vendor lists the two OpenGL context flavours pass. Neither flavour has
// float lists; the ATI flavour has no pbuffer lists.
//
// ATI, for every component count: (WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ATI).
const PixelFormatIntAttribLists& atiPixelFormatAttribs();
// NVIDIA, for c components: (WGL_FLOAT_COMPONENTS_NV, 1), then
// (WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_{R,RG,RGB,RGBA}_NV for c = 1..4, 1).
const PixelFormatIntAttribLists& nvPixelFormatAttribs();
// NVIDIA, for c components: (WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_FLOAT_R_NV for
// c = 1, else WGL_TEXTURE_FLOAT_RGBA_NV), (WGL_TEXTURE_TARGET_ARB,
// WGL_TEXTURE_RECTANGLE_NV).
const PbufferAttribLists& nvPbufferAttribs();

// Every attribute list pbuffer creation uses.
struct PbufferFormatAttribs {
  // wglChoosePixelFormatARB integer lists, by [outputs - 1][components - 1].
  int pixelFormat[4][4][kPixelFormatIntAttribCapacity];
  // wglChoosePixelFormatARB float lists, by [components - 1].
  float pixelFormatFloat[4][kPixelFormatFloatAttribCapacity];
  // wglCreatePbufferARB lists, by [components - 1].
  int pbuffer[4][kPbufferAttribCapacity];
};

// Fills `out` with the base lists and appends the vendor lists (each null or
// four lists in the layout of AttribListSet). The base integer list for o
// outputs and c components asks for a pbuffer-capable, fully accelerated
// OpenGL format without depth, stencil or double buffering, with o - 1
// auxiliary buffers and c colour channels of 32 bits; the base float and
// pbuffer lists are empty. Reports "Error: no room for vendor attribs" when a
// vendor list does not fit.
void buildPbufferFormatAttribs(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                               const int* vendorPbufferAttribs, PbufferFormatAttribs* out);

// Appends the vendor list `vendor` (null: nothing) to the list `base`, both
// of `capacity` entries (even). The base list ends at its first (0, 0) pair
// on an even position (or at `capacity` when it has none); the vendor list is
// copied pair by pair up to and including its own (0, 0) pair, or all of its
// `capacity` entries. A pair that would start at `capacity` is fatal: "Error:
// no room for vendor attribs".
void appendVendorAttribs(int* base, const int* vendor, unsigned capacity);
void appendVendorAttribs(float* base, const float* vendor, unsigned capacity);

// The call that frees each kind of handle the window owns; the device
// contexts remember what they belong to.
struct DestroyWindowCall {
  void operator()(HWND window) const;
};
struct ReleaseWindowDCCall {
  HWND window;
  void operator()(HDC dc) const;
};
struct DeleteGLContextCall {
  void operator()(HGLRC context) const;
};
struct DestroyPbufferCall {
  void operator()(HPBUFFERARB pbuffer) const;
};
struct ReleasePbufferDCCall {
  HPBUFFERARB pbuffer;
  void operator()(HDC dc) const;
};
// One owned handle, freed by its call when the holder goes.
template <typename Handle, typename Free>
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<Handle>, Free>;

// What the back end draws into.
enum class OffscreenTarget {
  Pbuffer,            // a float pbuffer with its own GL context
  FramebufferObject,  // float textures attached to a framebuffer object
};

// Where the back end draws: into a float pbuffer when the 16 pixel formats
// were found, else into a framebuffer object when the driver has them;
// with neither, the fatal report "ChoosePixelFormat failed to find a
// pbuffer format, and the driver has no framebuffer objects".
OffscreenTarget chooseOffscreenTarget(bool pixelFormatsFound, bool framebufferObjects);

class OGLWindow {
 public:
  // Creates the hidden window and its GL context, makes that context current
  // and loads the GL entry points. There is no pbuffer yet.
  OGLWindow();
  // Makes no context current and releases the contexts, the pbuffer and the
  // window.
  ~OGLWindow();

  OGLWindow(const OGLWindow&) = delete;
  OGLWindow& operator=(const OGLWindow&) = delete;

  // Each argument is null or four vendor lists, one per component count,
  // back to back (PixelFormatIntAttribLists, PixelFormatFloatAttribLists,
  // PbufferAttribLists). Builds the attribute lists, chooses the 16 pixel
  // formats, creates a first 16x16 pbuffer for one output and four
  // components, and makes a new GL context on it current. Where a pixel
  // format cannot be found and the driver has framebuffer objects, makes a
  // 16x16 four-component framebuffer object in the window's context
  // instead, which stays current; with neither, the fatal report is
  // "ChoosePixelFormat failed to find a pbuffer format, and the driver has
  // no framebuffer objects". Call once.
  void preparePbufferFormats(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                             const int* vendorPbufferAttribs);
  // Instead of preparePbufferFormats, where the driver has framebuffer
  // objects and the caller draws into its textures directly: makes the
  // 16x16 four-component framebuffer object in the window's context, which
  // stays current, and chooses no pixel format. Call once.
  void prepareFramebufferObject();

  // Makes sure the current pbuffer is at least width x height, was made for
  // exactly `components` components (1 to 4) and has a context able to
  // render `outputs` (1 to 4) buffers, and that this context is current.
  // Returns true when a new GL context had to be made: the caller must bind
  // its programs, textures and constants again. Needs preparePbufferFormats
  // first.
  bool fitPbuffer(unsigned width, unsigned height, unsigned outputs, unsigned components);
  // The largest pbuffer side fitPbuffer may make (the context's texture
  // limit); 2048 until set.
  void setMaxPbufferSide(unsigned side) { maxPbufferSide_ = side; }

  // The GL buffer output i (0 to 3) is drawn into and read from: the
  // pbuffer's colour and auxiliary buffers (as the platform names them), or
  // the framebuffer object's colour attachments.
  const GLenum* drawBuffers() const;

  // Read-only state, for tests.
  OffscreenTarget target() const { return target_; }
  HGLRC windowContext() const { return hwindowglrc_.get(); }
  HGLRC pbufferContext() const { return hpbufferglrc_.get(); }
  HPBUFFERARB pbuffer() const { return hpbuffer_.get(); }
  // The framebuffer object of that path; 0 on the pbuffer path.
  GLuint framebuffer() const { return framebuffer_.get(); }
  unsigned pbufferWidth() const { return pbufferWidth_; }
  unsigned pbufferHeight() const { return pbufferHeight_; }
  unsigned pbufferComponents() const { return pbufferComponents_; }
  unsigned pbufferOutputs() const { return pbufferOutputs_; }
  // The pixel format chosen for `outputs` and `components` (1 to 4 each); 0
  // before preparePbufferFormats and on the framebuffer-object path.
  int pixelFormat(unsigned outputs, unsigned components) const {
    return pixelFormats_[outputs - 1][components - 1];
  }

 private:
  using WindowHandle = OwnedHandle<HWND, DestroyWindowCall>;
  using WindowDC = OwnedHandle<HDC, ReleaseWindowDCCall>;
  using GLContextHandle = OwnedHandle<HGLRC, DeleteGLContextCall>;
  using PbufferHandle = OwnedHandle<HPBUFFERARB, DestroyPbufferCall>;
  using PbufferDC = OwnedHandle<HDC, ReleasePbufferDCCall>;

  void createWindow();
  void setWindowPixelFormat();
  // Chooses the 16 pbuffer pixel formats; false when one cannot be found.
  bool choosePixelFormats(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                          const int* vendorPbufferAttribs);
  // The first buffer's shape: 16x16, one output of four components.
  void startSmall();
  void createFirstPbuffer();
  void createFramebuffer();
  // fitPbuffer's fatal checks of a request, and its growth of the sides.
  void checkFitRequest(unsigned width, unsigned height, unsigned outputs, unsigned components);
  void growSides(unsigned width, unsigned height);
  // The pbuffer path of fitPbuffer after the checks: a new pbuffer (and a
  // new context for more outputs); true when the context is new.
  bool recreatePbuffer(unsigned width, unsigned height, unsigned outputs, unsigned components);
  // The framebuffer-object path: textures of the new size and format for
  // every output so far.
  void resizeFramebuffer(unsigned outputs, unsigned components);
  void attachFramebufferTextures(unsigned outputs, unsigned components);

  // Declared in the reverse of their release order: the contexts go first,
  // then the pbuffer's device context, the pbuffer, the window's device
  // context and the window.
  WindowHandle hwindow_;
  WindowDC hwindowdc_;
  PbufferHandle hpbuffer_;
  PbufferDC hpbufferdc_;
  GLContextHandle hpbufferglrc_;
  GLContextHandle hwindowglrc_;
  OffscreenTarget target_ = OffscreenTarget::Pbuffer;
  // The framebuffer-object path's framebuffer and its colour attachments;
  // the destructor deletes them while the window's context is current.
  OwnedFramebufferName framebuffer_;
  OwnedGLNames<DeleteTexturesCall, 4> framebufferTextures_;
  int pixelFormats_[4][4] = {};  // by [outputs - 1][components - 1]
  int piAttribList_[4][kPbufferAttribCapacity] = {};  // by [components - 1]
  unsigned pbufferComponents_ = 0;
  unsigned pbufferOutputs_ = 0;
  unsigned pbufferWidth_ = 0;
  unsigned pbufferHeight_ = 0;
  unsigned maxPbufferSide_ = 2048;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLWINDOW_H
