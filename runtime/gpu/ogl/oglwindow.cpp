#include "runtime/gpu/ogl/oglwindow.h"

#include <algorithm>

#include "runtime/check.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglwindow";

constexpr char kWindowClassName[] = "Vireo GL Render Window";
constexpr unsigned kMinPbufferSide = 16;

template <typename T>
void appendAttribs(T* base, const T* vendor, unsigned capacity) {
  if (vendor == nullptr) return;
  unsigned k = capacity;
  for (unsigned i = 0; i + 1 < capacity; i += 2) {
    if (base[i] == 0 && base[i + 1] == 0) {
      k = i;
      break;
    }
  }
  for (unsigned j = 0; j + 1 < capacity; j += 2, k += 2) {
    if (k >= capacity) reportFatal(kSourceUnit, __LINE__, "Error: no room for vendor attribs");
    base[k] = vendor[j];
    base[k + 1] = vendor[j + 1];
    if (vendor[j] == 0 && vendor[j + 1] == 0) break;
  }
}

// The base wglChoosePixelFormatARB list for `outputs` outputs and
// `components` components.
void buildBaseIntAttribs(unsigned outputs, unsigned components, int* list) {
  const int c = static_cast<int>(components);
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
  for (const auto& pair : pairs) {
    list[k++] = pair[0];
    list[k++] = pair[1];
  }
  while (k < kPixelFormatIntAttribCapacity) list[k++] = 0;
}

PixelFormatIntAttribLists makeATIPixelFormatAttribs() {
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
    list[1] = c == 1 ? WGL_TEXTURE_FLOAT_R_NV : WGL_TEXTURE_FLOAT_RGBA_NV;
    list[2] = WGL_TEXTURE_TARGET_ARB;
    list[3] = WGL_TEXTURE_RECTANGLE_NV;
  }
  return lists;
}

// The smallest power of two from 16 that is at least `size`, no more than
// `largest` when size is not; above `largest` when size is.
unsigned pbufferSide(unsigned size, unsigned largest) {
  if (size > largest) return size;
  unsigned side = kMinPbufferSide;
  while (side < size) side *= 2;
  return std::max(std::min(side, largest), size);
}

}  // namespace

const PixelFormatIntAttribLists& atiPixelFormatAttribs() {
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

OGLWindow::OGLWindow() {
  createWindow();
  hwindowdc_ = GetDC(hwindow_);
  setWindowPixelFormat();
  hwindowglrc_ = wglCreateContext(hwindowdc_);
  if (hwindowglrc_ == nullptr) {
    reportFatal(kSourceUnit, __LINE__, "Unable to create window GL context");
  }
  if (!wglMakeCurrent(hwindowdc_, hwindowglrc_)) {
    reportFatal(kSourceUnit, __LINE__, "Unable to make current the window GL context");
  }
  loadGLFunctions();
  hpbufferglrc_ = nullptr;
  hpbuffer_ = nullptr;
  hpbufferdc_ = nullptr;
}

void OGLWindow::createWindow() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // The class is registered once per process; later windows reuse it.
  static bool classRegistered = false;
  if (!classRegistered) {
    WNDCLASSA windowClass = {};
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
  // On this platform layer a window also needs a display for its device
  // context: without an OpenGL driver there is no window either.
  hwindow_ = CreateWindowExA(0, kWindowClassName, kWindowClassName,
                             WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 10, 10, nullptr,
                             nullptr, instance, nullptr);
  if (hwindow_ == nullptr) {
    {
      LogEntry entry(0);
      if (entry) {
        entry.stream() << "GPU - Cannot create the OpenGL window: "
                       << kestrel_platform::lastFailureReason();
      }
    }
    reportFatal(kSourceUnit, __LINE__, "Failed to create window");
  }
}

void OGLWindow::setWindowPixelFormat() {
  PIXELFORMATDESCRIPTOR descriptor = {};
  descriptor.nSize = 40;
  descriptor.nVersion = 1;
  descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  descriptor.iPixelType = PFD_TYPE_RGBA;
  descriptor.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(hwindowdc_, &descriptor);
  if (format == 0) reportFatal(kSourceUnit, __LINE__, "ChoosePixelFormat failed");
  if (!SetPixelFormat(hwindowdc_, format, &descriptor)) {
    reportFatal(kSourceUnit, __LINE__, "SetPixelFormat failed");
  }
}

void OGLWindow::preparePbufferFormats(const int* vendorIntAttribs, const float* vendorFloatAttribs,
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
          wglChoosePixelFormatARB(hwindowdc_, attribs.pixelFormat[o][c],
                                  attribs.pixelFormatFloat[c], 1, &pixelFormats_[o][c], &found);
      if (!ok || found == 0) {
        reportFatal(kSourceUnit, __LINE__, "ChoosePixelFormat failed to find a pbuffer format");
      }
    }
  }

  pbufferComponents_ = 4;
  pbufferWidth_ = kMinPbufferSide;
  pbufferHeight_ = kMinPbufferSide;
  pbufferOutputs_ = 1;

  hpbuffer_ = wglCreatePbufferARB(hwindowdc_, pixelFormats_[0][3], kMinPbufferSide, kMinPbufferSide,
                                  piAttribList_[3]);
  if (hpbuffer_ == nullptr) reportFatal(kSourceUnit, __LINE__, "Failed to create float pbuffer");
  hpbufferdc_ = wglGetPbufferDCARB(hpbuffer_);
  if (hpbufferdc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "Failed to get pbuffer DC");
  hpbufferglrc_ = wglCreateContext(hpbufferdc_);
  if (hpbufferglrc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "Failed to create GL context");
  if (!wglMakeCurrent(hpbufferdc_, hpbufferglrc_)) {
    reportFatal(kSourceUnit, __LINE__, "Failed to bind GL context");
  }
}

bool OGLWindow::fitPbuffer(unsigned width, unsigned height, unsigned outputs, unsigned components) {
  if (pbufferComponents_ == components && pbufferOutputs_ >= outputs && pbufferWidth_ >= width &&
      pbufferHeight_ >= height) {
    return false;
  }

  if (hpbufferdc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "hpbufferdc = NULL");
  if (components == 0 || components > 4) {
    reportFatal(kSourceUnit, __LINE__, "Cannot hand pbuffers other than 1-4 components");
  }
  // A single side above the largest is reported when the new size is
  // worked out. (The messages keep the figure of the first drivers.)
  if (width > maxPbufferSide_ && height > maxPbufferSide_) {
    reportFatal(kSourceUnit, __LINE__, "Cannot handle pbuffers greater than 2048");
  }
  if (outputs > 4) reportFatal(kSourceUnit, __LINE__, "Cannot handle more than 4 outputs");
  if (outputs == 0) reportFatal(kSourceUnit, __LINE__, "Creating Pbuffer with zero outputs?");

  if (!wglMakeCurrent(hpbufferdc_, nullptr)) {
    reportFatal(kSourceUnit, __LINE__, "MakeCurrent Failed");
  }
  if (!wglReleasePbufferDCARB(hpbuffer_, hpbufferdc_)) {
    reportFatal(kSourceUnit, __LINE__, "ReleasePbufferDC Failed");
  }
  hpbufferdc_ = nullptr;
  if (!wglDestroyPbufferARB(hpbuffer_)) {
    reportFatal(kSourceUnit, __LINE__, "DestroyPbufferARB Failed");
  }
  hpbuffer_ = nullptr;

  if (hwindowdc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "hwindowdc = NULL");
  if (pixelFormats_[outputs - 1][components - 1] == 0) {
    reportFatal(kSourceUnit, __LINE__, "Invalid pixelformat");
  }

  if (width > pbufferWidth_) {
    const unsigned side = pbufferSide(width, maxPbufferSide_);
    if (side > maxPbufferSide_) {
      reportFatal(kSourceUnit, __LINE__, "Cannot create pbuffers larger than 2048");
    }
    pbufferWidth_ = side;
  }
  if (height > pbufferHeight_) {
    const unsigned side = pbufferSide(height, maxPbufferSide_);
    if (side > maxPbufferSide_) {
      reportFatal(kSourceUnit, __LINE__, "Cannot create pbuffers larger than 2048");
    }
    pbufferHeight_ = side;
  }
  pbufferComponents_ = components;

  const unsigned o = outputs > pbufferOutputs_ ? outputs : pbufferOutputs_;
  hpbuffer_ = wglCreatePbufferARB(hwindowdc_, pixelFormats_[o - 1][components - 1],
                                  static_cast<int>(pbufferWidth_), static_cast<int>(pbufferHeight_),
                                  piAttribList_[components - 1]);
  if (hpbuffer_ == nullptr) {
    reportFatal(kSourceUnit, __LINE__, "Failed to create pbuffer, possibly out of memory");
  }
  hpbufferdc_ = wglGetPbufferDCARB(hpbuffer_);
  if (hpbufferdc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "Failed to get pbuffer dc");

  bool newContext = false;
  HGLRC replaced = nullptr;
  if (outputs > pbufferOutputs_) {
    const HGLRC context = wglCreateContext(hpbufferdc_);
    if (context == nullptr) reportFatal(kSourceUnit, __LINE__, "Invalid glrc");
    if (!wglShareLists(hpbufferglrc_, context)) {
      reportFatal(kSourceUnit, __LINE__, "wglShareLists failed");
    }
    replaced = hpbufferglrc_;
    hpbufferglrc_ = context;
    pbufferOutputs_ = outputs;
    newContext = true;
  }
  if (hpbufferglrc_ == nullptr) reportFatal(kSourceUnit, __LINE__, "Invalid glrc");
  if (!wglMakeCurrent(hpbufferdc_, hpbufferglrc_)) {
    reportFatal(kSourceUnit, __LINE__, "Failed to make current GL context");
  }
  // Nothing uses the replaced context again; its textures and programs live
  // on in the new one, which shares them.
  if (replaced != nullptr) wglDeleteContext(replaced);

  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  return newContext;
}

OGLWindow::~OGLWindow() {
  wglMakeCurrent(hwindowdc_, nullptr);
  wglDeleteContext(hwindowglrc_);
  if (hpbufferglrc_ != nullptr) wglDeleteContext(hpbufferglrc_);
  if (hpbuffer_ != nullptr) wglDestroyPbufferARB(hpbuffer_);
  ReleaseDC(hwindow_, hwindowdc_);
  DestroyWindow(hwindow_);
}

}  // namespace vireo
