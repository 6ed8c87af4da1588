// The Direct3D object, devices and what they create, reference counts, the
// OpenGL entry points and the call record of the Direct3D 9 stand-in.
#include "platform/d3d9/d3d9.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9objects.h"

namespace kestrel_platform {
namespace d3d9 {

D3D9Trace* gTrace = nullptr;

void record(const char* object, const char* method, const std::string& details) {
  if (gTrace == nullptr) return;
  std::string line(object);
  line += "::";
  line += method;
  line += details;
  gTrace->calls.push_back(std::move(line));
}

// ------------------------------------------------------------ OpenGL entries

namespace {

// The context's "major.minor" as major * 10 + minor; 0 when unreadable.
int glVersion() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0;
  int minor = 0;
  if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}

decltype(GLExtFunctionTable::TextureBarrier) gTextureBarrier = nullptr;
decltype(GLExtFunctionTable::ClearTexImage) gClearTexImage = nullptr;

}  // namespace

const GLExtFunctionTable* loadGLEntryPoints() {
  static bool loaded = false;
  static bool complete = false;
  if (loaded) return complete ? &gGLExtAPI : nullptr;
  loaded = true;
  // Sampler objects, texture swizzles, framebuffer objects, float and RG
  // textures, draw buffers and sync objects are all core in OpenGL 3.3; the
  // shaders are ARB assembly programs.
  const int version = glVersion();
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (version < 33) {
    setLastFailureReason("the OpenGL driver offers a version below 3.3");
    return nullptr;
  }
  for (const char* name : {"GL_ARB_vertex_program", "GL_ARB_fragment_program"}) {
    if (!hasExtension(extensions, name)) {
      setLastFailureReason(std::string("the OpenGL driver lacks ") + name);
      return nullptr;
    }
  }
  const GLExtFunctionTable& e = gGLExtAPI;
  // The dispatch library may answer any name with a stub: the version and
  // the extension string say what the driver offers.
  if (version >= 45 || hasExtension(extensions, "GL_ARB_texture_barrier")) {
    gTextureBarrier = e.TextureBarrier;
  } else if (hasExtension(extensions, "GL_NV_texture_barrier")) {
    gTextureBarrier = e.TextureBarrierNV;
  }
  if (version >= 44 || hasExtension(extensions, "GL_ARB_clear_texture")) {
    gClearTexImage = e.ClearTexImage;
  }
  complete = e.ActiveTexture && e.GenFramebuffers && e.DeleteFramebuffers && e.BindFramebuffer &&
             e.FramebufferTexture2D && e.CheckFramebufferStatus && e.DrawBuffers &&
             e.GenProgramsARB && e.DeleteProgramsARB && e.BindProgramARB && e.ProgramStringARB &&
             e.ProgramEnvParameter4fvARB && e.ProgramLocalParameter4fvARB && e.GenSamplers &&
             e.DeleteSamplers && e.BindSampler && e.SamplerParameteri &&
             e.VertexAttribPointerARB && e.EnableVertexAttribArrayARB &&
             e.DisableVertexAttribArrayARB && e.FenceSync && e.ClientWaitSync && e.DeleteSync;
  return complete ? &gGLExtAPI : nullptr;
}

decltype(GLExtFunctionTable::TextureBarrier) textureBarrier() { return gTextureBarrier; }

decltype(GLExtFunctionTable::ClearTexImage) clearTexImage() { return gClearTexImage; }

HRESULT takeGLError() {
  HRESULT result = D3D_OK;
  // A context reports at most a few distinct errors; stop at a bound in
  // case a lost context keeps answering one.
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    if (result == D3D_OK) {
      result = error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
    }
  }
  return result;
}

// ------------------------------------------------------- reference counting

ULONG Counted::addRef() {
  if (references_ == 0 && holds_ == 0) revived();
  return ++references_;
}

ULONG Counted::release() {
  if (references_ == 0) return 0;
  if (--references_ > 0) return references_;
  // Held while it lets go of what it holds, which may reach back to it.
  ++holds_;
  clientsGone();
  unhold();
  return 0;
}

void Counted::hold() {
  if (references_ == 0 && holds_ == 0) revived();
  ++holds_;
}

void Counted::unhold() {
  if (--holds_ == 0 && references_ == 0) unreferenced();
}

// ------------------------------------------------------------- Direct3D 9

HRESULT Direct3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType,
                                     D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  note("IDirect3D9", "CheckDeviceFormat");
  if (adapter != D3DADAPTER_DEFAULT ||
      (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF) ||
      (resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE)) {
    return D3DERR_INVALIDCALL;
  }
  // Float render-target textures are all the stand-in makes, and only on a
  // machine with an OpenGL display.
  if (deviceType != D3DDEVTYPE_HAL || adapterFormat != D3DFMT_X8R8G8B8 ||
      usage != D3DUSAGE_RENDERTARGET || resourceType != D3DRTYPE_TEXTURE ||
      floatFormat(checkFormat) == nullptr || !hasGLDisplay()) {
    return D3DERR_NOTAVAILABLE;
  }
  const auto& refused = settings_.refusedFormats;
  if (std::find(refused.begin(), refused.end(), checkFormat) != refused.end()) {
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

namespace {

// The back end's window is 512 x 512; its back buffer takes that size when
// the present parameters leave it open.
constexpr UINT kDefaultBackBufferSize = 512;

}  // namespace

HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD,
                                D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  note("IDirect3D9", "CreateDevice");
  if (device == nullptr) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (adapter != D3DADAPTER_DEFAULT || focusWindow == nullptr || parameters == nullptr ||
      (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF)) {
    return D3DERR_INVALIDCALL;
  }
  // There is no reference rasteriser.
  if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const UINT width =
      parameters->BackBufferWidth != 0 ? parameters->BackBufferWidth : kDefaultBackBufferSize;
  const UINT height =
      parameters->BackBufferHeight != 0 ? parameters->BackBufferHeight : kDefaultBackBufferSize;
  Device* made = nullptr;
  const HRESULT result = Device::create(*this, width, height, &made);
  if (FAILED(result)) return result;
  // As Direct3D does, the parameters come back with what was chosen.
  parameters->BackBufferWidth = width;
  parameters->BackBufferHeight = height;
  if (parameters->BackBufferFormat == D3DFMT_UNKNOWN) {
    parameters->BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  if (parameters->BackBufferCount == 0) parameters->BackBufferCount = 1;
  *device = made;
  return D3D_OK;
}

// ------------------------------------------------------------------ device

Device::Device(Direct3D9& direct3d) : Object(1), direct3d_(direct3d) { direct3d_.hold(); }

HRESULT Device::create(Direct3D9& direct3d, UINT width, UINT height, Device** device) {
  *device = nullptr;
  Device* made = new Device(direct3d);
  const HRESULT result = made->initialize(width, height);
  if (FAILED(result)) {
    made->release();
    return result;
  }
  *device = made;
  return D3D_OK;
}

HRESULT Device::initialize(UINT width, UINT height) {
  context_ = GLContext::create();
  if (!context_.valid() || !context_.makeCurrent()) {
    setLastFailureReason(std::string("no OpenGL context: ") + eglFailureReason());
    return D3DERR_NOTAVAILABLE;
  }
  const GLExtFunctionTable* gl = loadGLEntryPoints();
  if (gl == nullptr) return D3DERR_NOTAVAILABLE;
  takeGLError();

  GLint maxTextureSize = 0;
  GLint drawBuffers = 0;
  GLint attachments = 0;
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  // Every sampler of the pixel shaders is a texture unit of its own.
  if (units < static_cast<GLint>(kSamplerCount) || maxTextureSize <= 0 || drawBuffers <= 0 ||
      attachments <= 0) {
    setLastFailureReason(
        "the OpenGL driver offers too few texture units, draw buffers or attachments");
    return D3DERR_NOTAVAILABLE;
  }
  const DWORD targets = static_cast<DWORD>(
      std::min<GLint>({static_cast<GLint>(kMaxRenderTargets), drawBuffers, attachments}));

  // A ps_3_0-class adapter over what the context offers.
  caps_.VertexShaderVersion = 0xFFFE0101u;  // vs_1_1
  caps_.PixelShaderVersion = 0xFFFF0300u;   // ps_3_0
  caps_.MaxTextureWidth = static_cast<DWORD>(maxTextureSize);
  caps_.MaxTextureHeight = static_cast<DWORD>(maxTextureSize);
  caps_.NumSimultaneousRTs = targets;
  caps_.PS20Caps = {D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_NODEPENDENTREADLIMIT, 0, 32, 0, 512};
  caps_.MaxPixelShader30InstructionSlots = 512;
  if (direct3d_.settings().adjustCaps) direct3d_.settings().adjustCaps(caps_);
  // A device built with chosen capabilities also keeps to them, within what
  // the driver can do.
  maxTextureSize_ = std::min<UINT>(
      {static_cast<UINT>(maxTextureSize), caps_.MaxTextureWidth, caps_.MaxTextureHeight});
  renderTargetCount_ = std::min(targets, caps_.NumSimultaneousRTs);
  if (width > maxTextureSize_ || height > maxTextureSize_) return D3DERR_INVALIDCALL;

  gl->GenFramebuffers(1, &framebuffer_);
  gl->BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl->GenSamplers(kSamplerCount, samplers_);
  for (unsigned s = 0; s < kSamplerCount; ++s) {
    // Direct3D's defaults: wrap, point sampling, no mipmaps.
    gl->SamplerParameteri(samplers_[s], GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl->SamplerParameteri(samplers_[s], GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl->SamplerParameteri(samplers_[s], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->SamplerParameteri(samplers_[s], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->BindSampler(s, samplers_[s]);
  }
  glEnable(GL_VERTEX_PROGRAM_ARB);
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DITHER);
  // Direct3D culls counter-clockwise triangles by default. Row Y of the
  // render target is GL's window row Y, so Direct3D's clockwise (y down) is
  // GL's counter-clockwise (y up): GL's default front face.
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  if (FAILED(takeGLError()) || framebuffer_ == 0) {
    setLastFailureReason("the device's OpenGL state could not be set up");
    return D3DERR_NOTAVAILABLE;
  }

  // With no vertex shader set, vertices pass through as the fixed-function
  // pipeline with identity transforms passes them.
  HRESULT result = createPassthroughProgram(*this, &passthrough_);
  if (FAILED(result)) {
    setLastFailureReason("the pass-through vertex program was refused");
    return D3DERR_NOTAVAILABLE;
  }

  Texture* backBuffer = nullptr;
  result = Texture::create(*this, width, height, backBufferFormat(), &backBuffer);
  if (FAILED(result)) return result;
  // The back buffer lives while it is render target 0.
  setTargetSurface(0, &backBuffer->surface());
  backBuffer->release();
  setFullViewport();
  return D3D_OK;
}

void Device::clientsGone() {
  // Lets go of everything bound; objects no client holds any more go now.
  makeCurrent();
  inScene_ = false;
  auto drop = [](auto*& slot) {
    if (slot != nullptr) {
      auto* object = slot;
      slot = nullptr;
      object->unhold();
    }
  };
  drop(pixelShader_);
  drop(vertexShader_);
  drop(declaration_);
  drop(streamBuffer_);
  for (Texture*& texture : textures_) drop(texture);
  for (TargetSurface*& target : targets_) drop(target);
}

Device::~Device() {
  if (makeCurrent()) {
    const GLExtFunctionTable& gl = glEntries();
    if (passthrough_.name != 0) gl.DeleteProgramsARB(1, &passthrough_.name);
    if (samplers_[0] != 0) gl.DeleteSamplers(kSamplerCount, samplers_);
    if (framebuffer_ != 0) gl.DeleteFramebuffers(1, &framebuffer_);
  }
  // The context goes with the device (no context is current afterwards).
  context_ = GLContext();
  direct3d_.unhold();
}

bool Device::begin(const char* method) {
  note("IDirect3DDevice9", method);
  return context_.makeCurrent();
}

HRESULT Device::GetDirect3D(IDirect3D9** direct3d) {
  if (!begin("GetDirect3D")) return E_FAIL;
  if (direct3d == nullptr) return D3DERR_INVALIDCALL;
  direct3d_.addRef();
  *direct3d = &direct3d_;
  return D3D_OK;
}

// The stand-in has no display mode of its own: it reports a common desktop
// mode whose format is the one render-target formats are checked against.
HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (!begin("GetDisplayMode")) return E_FAIL;
  if (swapChain != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
  *mode = {1024, 768, 60, D3DFMT_X8R8G8B8};
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!begin("GetDeviceCaps")) return E_FAIL;
  if (caps == nullptr) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                              HANDLE* sharedHandle) {
  if (!begin("CreateTexture")) return E_FAIL;
  if (texture == nullptr) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const FormatInfo* info = floatFormat(format);
  if (width == 0 || height == 0 || width > maxTextureSize_ || height > maxTextureSize_ ||
      levels > 1 || usage != D3DUSAGE_RENDERTARGET || info == nullptr ||
      pool != D3DPOOL_DEFAULT || sharedHandle != nullptr) {
    return D3DERR_INVALIDCALL;
  }
  Texture* made = nullptr;
  const HRESULT result = Texture::create(*this, width, height, *info, &made);
  *texture = made;
  return result;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DSurface9** surface,
                                            HANDLE* sharedHandle) {
  if (!begin("CreateOffscreenPlainSurface")) return E_FAIL;
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const FormatInfo* info = floatFormat(format);
  if (width == 0 || height == 0 || width > maxTextureSize_ || height > maxTextureSize_ ||
      info == nullptr || pool != D3DPOOL_SYSTEMMEM || sharedHandle != nullptr) {
    return D3DERR_INVALIDCALL;
  }
  SystemSurface* made = nullptr;
  const HRESULT result = SystemSurface::create(*this, width, height, *info, &made);
  *surface = made;
  return result;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) {
  if (!begin("CreateVertexBuffer")) return E_FAIL;
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (length == 0 || (usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY)) != 0 || fvf != 0 ||
      pool != D3DPOOL_DEFAULT || sharedHandle != nullptr) {
    return D3DERR_INVALIDCALL;
  }
  VertexBuffer* made = nullptr;
  const HRESULT result = VertexBuffer::create(*this, length, &made);
  *buffer = made;
  return result;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
  if (!begin("CreateVertexDeclaration")) return E_FAIL;
  if (declaration == nullptr) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  if (elements == nullptr) return D3DERR_INVALIDCALL;
  VertexDeclaration* made = nullptr;
  const HRESULT result = VertexDeclaration::create(*this, elements, &made);
  *declaration = made;
  return result;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!begin("CreatePixelShader")) return E_FAIL;
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  PixelShader* made = nullptr;
  const HRESULT result = PixelShader::create(*this, function, &made);
  *shader = made;
  return result;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!begin("CreateVertexShader")) return E_FAIL;
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  VertexShader* made = nullptr;
  const HRESULT result = VertexShader::create(*this, function, &made);
  *shader = made;
  return result;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  if (!begin("CreateQuery")) return E_FAIL;
  if (type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
  if (query == nullptr) return D3D_OK;
  Query* made = nullptr;
  const HRESULT result = Query::create(*this, &made);
  *query = made;
  return result;
}

}  // namespace d3d9

void setD3D9Trace(D3D9Trace* trace) { d3d9::gTrace = trace; }

IDirect3D9* Direct3DCreate9WithSettings(UINT sdkVersion, const D3D9AdapterSettings& settings) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new d3d9::Direct3D9(settings);
}

AdapterStrings describeAdapter(IDirect3DDevice9*) {
  // The root context names the driver without touching the device's
  // context state.
  const auto text = [](GLenum name) -> std::string {
    const auto value = reinterpret_cast<const char*>(glGetString(name));
    return value != nullptr ? value : "";
  };
  AdapterStrings strings;
  CurrentContextRestorer restore;
  if (makeRootContextCurrent()) {
    strings.renderer = text(GL_RENDERER);
    strings.vendor = text(GL_VENDOR);
    strings.version = text(GL_VERSION);
  }
  return strings;
}

}  // namespace kestrel_platform

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  return kestrel_platform::Direct3DCreate9WithSettings(sdkVersion, {});
}
