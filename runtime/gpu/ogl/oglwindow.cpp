/*
 * Owns the window, the GL context and the off-screen target that streams are drawn into. The
 * constructor makes the window's context current and loads the GL functions; then either
 * preparePbufferFormats or prepareFramebufferObject must set up a target before fitPbuffer is
 * called. The target is a float pbuffer with its own context, or a framebuffer object drawn to
 * from the window's context. The recorded size, outputs and components describe whichever is in
 * use, and fitPbuffer compares each request with them to decide whether to rebuild.
 */
#include "runtime/gpu/ogl/oglwindow.h"

#include <algorithm>
#include <utility>

#include "runtime/check.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglwindow";

constexpr char kWindowClassName[] = "Vireo GL Render Window";
constexpr unsigned kMinPbufferSide = 16;

// Writes the vendor's pairs over the terminator of base, then copies the vendor's own terminator.
// The capacity counts values, not pairs. With a base terminator at index 24, one vendor pair lands
// at 24 and 25 and the new terminator at 26 and 27. A base without a terminator leaves k at the
// capacity, which is fatal.
template <typename T>
void appendAttribs(T* base, const T* vendor, unsigned capacity) {
  if (vendor == nullptr) return;
  unsigned k = capacity;
  for (unsigned i = 0; i + 1 < capacity; i += 2) {
    // Both values must be zero, since an ordinary pair such as the depth bits also has zero as its
    // value.
    if (base[i] == 0 && base[i + 1] == 0) {
      k = i;
      break;
    }
  }
  for (unsigned j = 0; j + 1 < capacity; j += 2, k += 2) {
    if (k >= capacity) VXR_FATAL("Error: no room for vendor attribs");
    base[k] = vendor[j];
    base[k + 1] = vendor[j + 1];
    // Tested after the copy, so the terminator is written too and the list stays valid for another
    // append.
    if (vendor[j] == 0 && vendor[j + 1] == 0) break;
  }
}

// The base wglChoosePixelFormatARB list for `outputs` outputs and
// `components` components.
void buildBaseIntAttribs(unsigned outputs, unsigned components, int* list) {
  const int c = static_cast<int>(components);
  // Four outputs of two components give 3 auxiliary buffers, 64 colour bits, 32 bits each of red
  // and green, and none of blue or alpha. The first output uses the colour buffer itself, hence
  // one auxiliary buffer fewer than outputs.
  const int pairs[][2] = {
      {WGL_DRAW_TO_PBUFFER_ARB, 1},
      {WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB},
      {WGL_DEPTH_BITS_ARB, 0},
      {WGL_STENCIL_BITS_ARB, 0},
      {WGL_DOUBLE_BUFFER_ARB, 0},
      {WGL_SUPPORT_OPENGL_ARB, 1},
      {WGL_AUX_BUFFERS_ARB, static_cast<int>(outputs) - 1},
      {WGL_COLOR_BITS_ARB, 32 * c},
      {WGL_RED_BITS_ARB, 32},
      {WGL_GREEN_BITS_ARB, c >= 2 ? 32 : 0},
      {WGL_BLUE_BITS_ARB, c >= 3 ? 32 : 0},
      {WGL_ALPHA_BITS_ARB, c == 4 ? 32 : 0},
      {0, 0},
  };
  unsigned k = 0;
  // These 13 pairs fill 26 entries, so the list's capacity must be at least that, plus room for
  // the vendor pairs appended later.
  for (const auto& pair : pairs) {
    list[k++] = pair[0];
    list[k++] = pair[1];
  }
  while (k < kPixelFormatIntAttribCapacity) list[k++] = 0;
}

PixelFormatIntAttribLists makeATIPixelFormatAttribs() {
  // Zero-filled, so the entries after the last pair written serve as each list's terminator.
  PixelFormatIntAttribLists lists = {};
  for (unsigned c = 1; c <= 4; ++c) {
    int* list = lists.list(c);
    list[0] = WGL_PIXEL_TYPE_ARB;
    list[1] = WGL_TYPE_RGBA_FLOAT_ATI;
  }
  return lists;
}

PixelFormatIntAttribLists makeNVPixelFormatAttribs() {
  static const int kBindToRectangle[4] = {
      WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_R_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RG_NV,
      WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGB_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGBA_NV};
  PixelFormatIntAttribLists lists = {};
  for (unsigned c = 1; c <= 4; ++c) {
    int* list = lists.list(c);
    list[0] = WGL_FLOAT_COMPONENTS_NV;
    list[1] = 1;
    // The list is selected by component count from 1, the binding array by index from 0.
    list[2] = kBindToRectangle[c - 1];
    list[3] = 1;
  }
  return lists;
}

PbufferAttribLists makeNVPbufferAttribs() {
  PbufferAttribLists lists = {};
  for (unsigned c = 1; c <= 4; ++c) {
    int* list = lists.list(c);
    list[0] = WGL_TEXTURE_FORMAT_ARB;
    // One component gets a red texture and two to four get RGBA, the same split as in
    // kNVTextureTables.
    list[1] = c == 1 ? WGL_TEXTURE_FLOAT_R_NV : WGL_TEXTURE_FLOAT_RGBA_NV;
    list[2] = WGL_TEXTURE_TARGET_ARB;
    list[3] = WGL_TEXTURE_RECTANGLE_NV;
  }
  return lists;
}

// The framebuffer-object path's outputs: its colour attachments.
constexpr GLenum kFramebufferDrawBuffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                               GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};

// The float format of a framebuffer-object output of `components`
// components: one- and two-component outputs use GL_R32F and GL_RG32F
// where the driver has them (GL_ARB_texture_rg), else GL_RGBA32F.
GLint framebufferFormat(unsigned components) {
  if (components <= 2 && isExtensionSupported("GL_ARB_texture_rg")) {
    return components == 1 ? GL_R32F : GL_RG32F;
  }
  // Three components also end up here, as GL does not require three-channel float textures to be
  // renderable.
  return GL_RGBA32F_ARB;
}

void logTarget(const char* what) {
  LogEntry entry(0);
  if (entry) entry.stream() << "GPU - OpenGL draws into " << what;
}

// The smallest power of two from 16 that is at least `size`, no more than
// `largest` when size is not; above `largest` when size is.
unsigned pbufferSide(unsigned size, unsigned largest) {
  // Returned unchanged so that growSides can see that the limit is exceeded and report it.
  if (size > largest) return size;
  unsigned side = kMinPbufferSide;
  while (side < size) side *= 2;
  // With a largest side of 3000, size 100 gives 128, while size 2500 doubles up to 4096 and is cut
  // to 3000.
  return std::max(std::min(side, largest), size);
}

}  // namespace

const PixelFormatIntAttribLists& atiPixelFormatAttribs() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const PixelFormatIntAttribLists lists = makeATIPixelFormatAttribs();
  return lists;
}

const PixelFormatIntAttribLists& nvPixelFormatAttribs() {
  static const PixelFormatIntAttribLists lists = makeNVPixelFormatAttribs();
  return lists;
}

const PbufferAttribLists& nvPbufferAttribs() {
  static const PbufferAttribLists lists = makeNVPbufferAttribs();
  return lists;
}

void appendVendorAttribs(int* base, const int* vendor, unsigned capacity) {
  appendAttribs(base, vendor, capacity);
}

void appendVendorAttribs(float* base, const float* vendor, unsigned capacity) {
  appendAttribs(base, vendor, capacity);
}

// Fills a pixel format list for each pairing of 1 to 4 outputs with 1 to 4 components. Float and
// pbuffer lists depend on components alone. A null vendor argument adds nothing to its lists.
void buildPbufferFormatAttribs(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                               const int* vendorPbufferAttribs, PbufferFormatAttribs* out) {
  *out = {};  // the float and pbuffer lists start out empty: (0, 0) first
  for (unsigned o = 1; o <= 4; ++o) {
    for (unsigned c = 1; c <= 4; ++c) buildBaseIntAttribs(o, c, out->pixelFormat[o - 1][c - 1]);
  }
  for (unsigned c = 1; c <= 4; ++c) {
    const unsigned i = c - 1;
    if (vendorIntAttribs != nullptr) {
      for (unsigned o = 1; o <= 4; ++o) {
        // The vendor lists lie end to end, so the one for 3 components starts at twice the
        // capacity. The same vendor pairs go into all four output variants.
        appendVendorAttribs(out->pixelFormat[o - 1][i],
                            vendorIntAttribs + i * kPixelFormatIntAttribCapacity,
                            kPixelFormatIntAttribCapacity);
      }
    }
    if (vendorFloatAttribs != nullptr) {
      appendVendorAttribs(out->pixelFormatFloat[i],
                          vendorFloatAttribs + i * kPixelFormatFloatAttribCapacity,
                          kPixelFormatFloatAttribCapacity);
    }
    if (vendorPbufferAttribs != nullptr) {
      appendVendorAttribs(out->pbuffer[i], vendorPbufferAttribs + i * kPbufferAttribCapacity,
                          kPbufferAttribCapacity);
    }
  }
}

void DestroyWindowCall::operator()(HWND window) const { DestroyWindow(window); }
// ReleaseDC needs the window as well as the DC, so the deleter carries it. The DC must therefore
// be released while the window still exists.
void ReleaseWindowDCCall::operator()(HDC dc) const { ReleaseDC(window, dc); }
void DeleteGLContextCall::operator()(HGLRC context) const { wglDeleteContext(context); }
void DestroyPbufferCall::operator()(HPBUFFERARB pbuffer) const { wglDestroyPbufferARB(pbuffer); }
// As with the window's DC, this must run before the pbuffer it names is destroyed.
void ReleasePbufferDCCall::operator()(HDC dc) const { wglReleasePbufferDCARB(pbuffer, dc); }

// The order matters: a context can be created only on a DC that already has a pixel format, and
// extension functions can be looked up only while a context is current.
OGLWindow::OGLWindow() {
  createWindow();
  hwindowdc_ = WindowDC(GetDC(hwindow_.get()), ReleaseWindowDCCall{hwindow_.get()});
  setWindowPixelFormat();
  hwindowglrc_.reset(wglCreateContext(hwindowdc_.get()));
  if (!hwindowglrc_) VXR_FATAL("Unable to create window GL context");
  if (!wglMakeCurrent(hwindowdc_.get(), hwindowglrc_.get())) {
    VXR_FATAL("Unable to make current the window GL context");
  }
  loadGLFunctions();
}

void OGLWindow::createWindow() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // The class is registered once per process; later windows reuse it.
  static bool classRegistered = false;
  if (!classRegistered) {
    WNDCLASSA windowClass = {};
    // Gives the window a private DC, which suits one that is held for as long as the window lives.
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    const ATOM result = RegisterClassA(&windowClass);
    VXR_PRECONDITION(result);
    classRegistered = true;
  }
  // On the Linux platform layer a window also needs a display for its
  // device context: without an OpenGL driver there is no window either.
  hwindow_.reset(CreateWindowExA(0, kWindowClassName, kWindowClassName,
                                 WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 10, 10,
                                 nullptr, nullptr, instance, nullptr));
  if (!hwindow_) {
    {
      // The inner block ends the log entry before the fatal report is raised.
      LogEntry entry(0);
      if (entry) {
        entry.stream() << "GPU - Cannot create the OpenGL window: "
                       << kestrel_platform::lastFailureReason();
      }
    }
    VXR_FATAL("Failed to create window");
  }
}

// Picks an ordinary format for the window, without asking for float colour; the float formats are
// searched for separately. Windows lets a window's pixel format be set only once, so this must not
// be repeated on the same window.
void OGLWindow::setWindowPixelFormat() {
  PIXELFORMATDESCRIPTOR descriptor = {};
  descriptor.nSize = 40;
  descriptor.nVersion = 1;
  descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  descriptor.iPixelType = PFD_TYPE_RGBA;
  descriptor.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(hwindowdc_.get(), &descriptor);
  if (format == 0) VXR_FATAL("ChoosePixelFormat failed");
  if (!SetPixelFormat(hwindowdc_.get(), format, &descriptor)) {
    VXR_FATAL("SetPixelFormat failed");
  }
}

// Looks up one pixel format for each of the 16 output and component pairings, and keeps the
// pbuffer lists because every later pbuffer creation reads them.
bool OGLWindow::choosePixelFormats(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                                   const int* vendorPbufferAttribs) {
  PbufferFormatAttribs attribs;
  buildPbufferFormatAttribs(vendorIntAttribs, vendorFloatAttribs, vendorPbufferAttribs, &attribs);
  loadGLFunctions();
  for (unsigned c = 0; c < 4; ++c) {
    for (unsigned i = 0; i < kPbufferAttribCapacity; ++i) {
      piAttribList_[c][i] = attribs.pbuffer[c][i];
    }
  }
  for (unsigned o = 0; o < 4; ++o) {
    for (unsigned c = 0; c < 4; ++c) {
      UINT found = 0;
      const BOOL ok =
          wglChoosePixelFormatARB(hwindowdc_.get(), attribs.pixelFormat[o][c],
                                  attribs.pixelFormatFloat[c], 1, &pixelFormats_[o][c], &found);
      // One missing pairing rejects them all, because fitPbuffer may later ask for any of the 16.
      // Formats found before the failure stay in pixelFormats_.
      if (!ok || found == 0) return false;
    }
  }
  return true;
}

// Pbuffers win whenever their formats were found, even if framebuffer objects exist too. Having
// neither is fatal.
OffscreenTarget chooseOffscreenTarget(bool pixelFormatsFound, bool framebufferObjects) {
  if (pixelFormatsFound) return OffscreenTarget::Pbuffer;
  if (!framebufferObjects) {
    VXR_FATAL(
        "ChoosePixelFormat failed to find a pbuffer format, and the driver has no "
        "framebuffer objects");
  }
  return OffscreenTarget::FramebufferObject;
}

void OGLWindow::preparePbufferFormats(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                                      const int* vendorPbufferAttribs) {
  const OffscreenTarget target = chooseOffscreenTarget(
      choosePixelFormats(vendorIntAttribs, vendorFloatAttribs, vendorPbufferAttribs),
      hasFramebufferObjects(gGLExt));
  // Must come before the target is created, as createFramebuffer sizes its textures from these
  // fields.
  startSmall();
  if (target == OffscreenTarget::Pbuffer) {
    logTarget("a float pbuffer");
    createFirstPbuffer();
  } else {
    logTarget("a framebuffer object with float textures (the driver has no float pbuffer format)");
    // Clears what a partly successful search left behind, all 4 x 4 entries.
    std::fill(&pixelFormats_[0][0], &pixelFormats_[0][0] + 16, 0);
    createFramebuffer();
  }
}

void OGLWindow::startSmall() {
  pbufferComponents_ = 4;
  pbufferWidth_ = kMinPbufferSide;
  pbufferHeight_ = kMinPbufferSide;
  pbufferOutputs_ = 1;
}

// Skips the pixel format search, leaving pixelFormats_ and piAttribList_ unfilled; a framebuffer
// target does not read them.
void OGLWindow::prepareFramebufferObject() {
  logTarget("stream textures directly, attached to framebuffer objects");
  startSmall();
  createFramebuffer();
}

void OGLWindow::createFirstPbuffer() {
  target_ = OffscreenTarget::Pbuffer;
  // Index [0][3] means one output and four components. This and the side must agree with
  // startSmall, or fitPbuffer would compare requests with a pbuffer that does not exist.
  hpbuffer_.reset(wglCreatePbufferARB(hwindowdc_.get(), pixelFormats_[0][3], kMinPbufferSide,
                                      kMinPbufferSide, piAttribList_[3]));
  if (!hpbuffer_) VXR_FATAL("Failed to create float pbuffer");
  hpbufferdc_ = PbufferDC(wglGetPbufferDCARB(hpbuffer_.get()), ReleasePbufferDCCall{hpbuffer_.get()});
  if (!hpbufferdc_) VXR_FATAL("Failed to get pbuffer DC");
  hpbufferglrc_.reset(wglCreateContext(hpbufferdc_.get()));
  if (!hpbufferglrc_) VXR_FATAL("Failed to create GL context");
  // Replaces the window's context as the current one. The two share no objects, so textures or
  // programs made earlier under the window's context cannot be used here.
  if (!wglMakeCurrent(hpbufferdc_.get(), hpbufferglrc_.get())) {
    VXR_FATAL("Failed to bind GL context");
  }
}

// The window's context stays current and draws into the framebuffer
// object from here on.
void OGLWindow::createFramebuffer() {
  target_ = OffscreenTarget::FramebufferObject;
  glGenFramebuffers(1, framebuffer_.put());
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Names for all four outputs are made at once; a texture gets storage only when its output is
  // first attached.
  glGenTextures(4, framebufferTextures_.put());
  attachFramebufferTextures(pbufferOutputs_, pbufferComponents_);
}

// Gives the first `outputs` textures fresh storage at the recorded size, which discards their
// contents. framebuffer_ must already be bound, since attaching acts on the bound framebuffer.
void OGLWindow::attachFramebufferTextures(unsigned outputs, unsigned components) {
  // GL_TEXTURE_2D: the back end binds only rectangle textures, so its
  // recorded bindings stay true.
  for (unsigned i = 0; i < outputs; ++i) {
    glBindTexture(GL_TEXTURE_2D, framebufferTextures_.get(i));
    glTexImage2D(GL_TEXTURE_2D, 0, framebufferFormat(components),
                 static_cast<GLsizei>(pbufferWidth_), static_cast<GLsizei>(pbufferHeight_), 0,
                 GL_RGBA, GL_FLOAT, nullptr);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, kFramebufferDrawBuffers[i], GL_TEXTURE_2D,
                           framebufferTextures_.get(i), 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    VXR_FATAL("Failed to create float framebuffer object");
  }
  // As a new pbuffer starts: output 0 selected for drawing and reading.
  glDrawBuffer(kFramebufferDrawBuffers[0]);
  glReadBuffer(kFramebufferDrawBuffers[0]);
}

// The result depends on target_, so it is meaningful only after a target has been set up.
const GLenum* OGLWindow::drawBuffers() const {
  return target_ == OffscreenTarget::Pbuffer ? kPbufferDrawBuffers : kFramebufferDrawBuffers;
}

// Size and outputs may exceed the request, but components must match exactly. A 16 x 16 target
// with one output and four components serves a 10 x 10 request of that kind, yet is rebuilt for
// one component. Returns true only when a new GL context has replaced the old, which means that
// state such as bindings and enables has been lost.
bool OGLWindow::fitPbuffer(unsigned width, unsigned height, unsigned outputs, unsigned components) {
  if (pbufferComponents_ == components && pbufferOutputs_ >= outputs && pbufferWidth_ >= width &&
      pbufferHeight_ >= height) {
    return false;
  }
  checkFitRequest(width, height, outputs, components);
  if (target_ == OffscreenTarget::FramebufferObject) {
    growSides(width, height);
    resizeFramebuffer(outputs, components);
    // The window's context stays in use, so no state is lost even though the textures were
    // reallocated.
    return false;
  }
  return recreatePbuffer(width, height, outputs, components);
}

void OGLWindow::checkFitRequest(unsigned width, unsigned height, unsigned outputs,
                                unsigned components) {
  if (target_ == OffscreenTarget::Pbuffer && !hpbufferdc_) {
    VXR_FATAL("hpbufferdc = NULL");
  }
  // Components and outputs are later used less one as array indexes, so zero and anything above 4
  // must stop here.
  if (components == 0 || components > 4) {
    VXR_FATAL("Cannot hand pbuffers other than 1-4 components");
  }
  // A single side above the largest is reported when the new size is
  // worked out. (The messages keep the figure of the first drivers.)
  if (width > maxPbufferSide_ && height > maxPbufferSide_) {
    VXR_FATAL("Cannot handle pbuffers greater than 2048");
  }
  if (outputs > 4) VXR_FATAL("Cannot handle more than 4 outputs");
  if (outputs == 0) VXR_FATAL("Creating Pbuffer with zero outputs?");
}

// Sides grow independently and do not shrink: 16 x 16 asked for 100 x 10 becomes 128 x 16. Each
// pair holds a pointer to the member, so the assignment updates the window's own field.
void OGLWindow::growSides(unsigned width, unsigned height) {
  for (auto [size, side] : {std::pair{width, &pbufferWidth_}, std::pair{height, &pbufferHeight_}}) {
    if (size <= *side) continue;
    const unsigned grown = pbufferSide(size, maxPbufferSide_);
    if (grown > maxPbufferSide_) {
      VXR_FATAL("Cannot create pbuffers larger than 2048");
    }
    *side = grown;
  }
}

bool OGLWindow::recreatePbuffer(unsigned width, unsigned height, unsigned outputs,
                                unsigned components) {
  // Detaches the context before its pbuffer goes. The context itself is kept, and with it the
  // textures and programs.
  if (!wglMakeCurrent(hpbufferdc_.get(), nullptr)) {
    VXR_FATAL("MakeCurrent Failed");
  }
  // release() gives up ownership first, so the handle's deleter does not free it a second time.
  // The DC goes before the pbuffer it belongs to.
  if (!wglReleasePbufferDCARB(hpbuffer_.get(), hpbufferdc_.release())) {
    VXR_FATAL("ReleasePbufferDC Failed");
  }
  if (!wglDestroyPbufferARB(hpbuffer_.release())) {
    VXR_FATAL("DestroyPbufferARB Failed");
  }
  if (!hwindowdc_) VXR_FATAL("hwindowdc = NULL");
  // Pixel format numbers start at 1, so zero marks an entry with no format.
  if (pixelFormats_[outputs - 1][components - 1] == 0) {
    VXR_FATAL("Invalid pixelformat");
  }
  growSides(width, height);
  pbufferComponents_ = components;

  // The output count does not shrink: a request for 2 after 4 still takes the four-output format.
  const unsigned o = std::max(outputs, pbufferOutputs_);
  hpbuffer_.reset(wglCreatePbufferARB(hwindowdc_.get(), pixelFormats_[o - 1][components - 1],
                                      static_cast<int>(pbufferWidth_),
                                      static_cast<int>(pbufferHeight_),
                                      piAttribList_[components - 1]));
  if (!hpbuffer_) {
    VXR_FATAL("Failed to create pbuffer, possibly out of memory");
  }
  hpbufferdc_ = PbufferDC(wglGetPbufferDCARB(hpbuffer_.get()), ReleasePbufferDCCall{hpbuffer_.get()});
  if (!hpbufferdc_) VXR_FATAL("Failed to get pbuffer dc");

  // More outputs than before need a context of the new format; it shares
  // the old one's textures and programs, and the old one is deleted once
  // the new one is current (nothing uses it again).
  GLContextHandle replaced;
  if (outputs > pbufferOutputs_) {
    GLContextHandle context(wglCreateContext(hpbufferdc_.get()));
    if (!context) VXR_FATAL("Invalid glrc");
    // Sharing must be set up while the new context has no objects of its own, so it happens before
    // that context is made current.
    if (!wglShareLists(hpbufferglrc_.get(), context.get())) {
      VXR_FATAL("wglShareLists failed");
    }
    replaced = std::exchange(hpbufferglrc_, std::move(context));
    pbufferOutputs_ = outputs;
  }
  if (!hpbufferglrc_) VXR_FATAL("Invalid glrc");
  if (!wglMakeCurrent(hpbufferdc_.get(), hpbufferglrc_.get())) {
    VXR_FATAL("Failed to make current GL context");
  }
  // Enables belong to a context and are not shared, so a new context starts with fragment programs
  // off.
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  return replaced != nullptr;
}

// Expects growSides to have run. It reattaches pbufferOutputs_ textures rather than just those
// requested, so that attachments from an earlier, larger request do not keep an old size or
// format.
void OGLWindow::resizeFramebuffer(unsigned outputs, unsigned components) {
  pbufferComponents_ = components;
  pbufferOutputs_ = std::max(outputs, pbufferOutputs_);
  attachFramebufferTextures(pbufferOutputs_, components);
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
}

OGLWindow::~OGLWindow() {
  // The framebuffer and its textures belong to the window's context, so they are deleted while it
  // is still current. On the pbuffer path the handle is empty and this is skipped.
  if (framebuffer_) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    framebuffer_.reset();
    framebufferTextures_.reset();
  }
  // Leaves no context current on this thread before the members delete theirs.
  wglMakeCurrent(hwindowdc_.get(), nullptr);
  // The members release the contexts, the pbuffer and the window.
}

}  // namespace vireo
