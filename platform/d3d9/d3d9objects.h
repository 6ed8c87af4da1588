// The objects behind the Direct3D 9 stand-in's interfaces (platform/d3d9/d3d9.h),
// shared by its units: d3d9.cpp (the Direct3D object, devices, what they
// create, the call record), d3d9device.cpp (device state, transfers and
// drawing) and d3d9resources.cpp (textures, surfaces, vertex buffers,
// declarations, shaders, queries).
#ifndef KESTREL_PLATFORM_D3D9_D3D9OBJECTS_H
#define KESTREL_PLATFORM_D3D9_D3D9OBJECTS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/gl/egldisplay.h"
#include "platform/gl/glextapi.h"

namespace kestrel_platform {
namespace d3d9 {

// ---------------------------------------------------------------- call record

extern D3D9Trace* gTrace;
inline bool tracing() { return gTrace != nullptr; }
// Appends "<object>::<method><details>" to the record (only while tracing).
void record(const char* object, const char* method, const std::string& details = std::string());
inline void note(const char* object, const char* method) {
  if (gTrace != nullptr) record(object, method);
}

// ------------------------------------------------------------ OpenGL entries

// Loads on first use, with a context of the display current: the table of
// entry points beyond GL 1.1 (platform/gl/glextapi.h) when the driver has
// OpenGL 3.3, the ARB vertex and fragment programs and every entry of the
// table the stand-in requires; null otherwise (no device can be created).
// The answer is the same for the life of the process.
const GLExtFunctionTable* loadGLEntryPoints();
// The table; only called by objects of a device, which exists only once
// loadGLEntryPoints answered it.
inline const GLExtFunctionTable& glEntries() { return gGLExtAPI; }
// The optional entry points the stand-in uses when the driver offers them:
// the texture barrier (core 4.5, GL_ARB_texture_barrier or
// GL_NV_texture_barrier) and glClearTexImage (core 4.4 or
// GL_ARB_clear_texture). Null when the context's version and extensions do
// not offer them, whatever the table holds (the dispatch library may answer
// with a stub). Chosen by loadGLEntryPoints.
decltype(GLExtFunctionTable::TextureBarrier) textureBarrier();
decltype(GLExtFunctionTable::ClearTexImage) clearTexImage();

// Translates the current GL error (after a creation step) into an HRESULT:
// D3D_OK when there is none, D3DERR_OUTOFVIDEOMEMORY for GL_OUT_OF_MEMORY,
// D3DERR_INVALIDCALL for any other. Clears every pending error.
HRESULT takeGLError();

// ------------------------------------------------------------------- formats

struct FormatInfo {
  D3DFORMAT format;
  GLint internalFormat;
  GLenum layout;  // GL_RED, GL_RG, GL_RGBA, GL_BGRA
  GLenum type;
  unsigned texelBytes;
  unsigned components;  // components the format has; the others read as 1
};
// Whether `rect` is a non-empty rectangle inside width x height.
bool rectInside(const RECT& rect, UINT width, UINT height);

// The float formats textures and plain surfaces take; null for any other.
const FormatInfo* floatFormat(D3DFORMAT format);
// The back buffer's format, which only the device itself creates.
const FormatInfo& backBufferFormat();

// ------------------------------------------------------- reference counting

// COM reference counts with two kinds of reference: the clients' (the count
// AddRef and Release report) and the stand-in's own (a device's bindings, a
// surface's hold on its texture, every object's hold on its device), so
// that clients see COM's counts while a device and what it binds never keep
// each other alive. An object goes when both counts are zero.
class Counted {
 public:
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  ULONG addRef();
  // A release beyond the count is ignored.
  ULONG release();
  void hold();
  void unhold();

 protected:
  explicit Counted(ULONG references) : references_(references) {}
  virtual ~Counted() = default;
  // The clients' last reference went (a device lets go of what it binds).
  virtual void clientsGone() {}
  // Both counts reached zero; the default deletes the object.
  virtual void unreferenced() { delete this; }
  // A count rose from zero while both were zero.
  virtual void revived() {}

 private:
  ULONG references_;
  ULONG holds_ = 0;
};

// AddRef and Release, recorded under the interface's name.
template <typename Interface>
class Object : public Interface, public Counted {
 public:
  ULONG AddRef() final {
    note(traceName(), "AddRef");
    return addRef();
  }
  ULONG Release() final {
    note(traceName(), "Release");
    return release();
  }

 protected:
  explicit Object(ULONG references = 1) : Counted(references) {}
  virtual const char* traceName() const = 0;
};

class Device;

// ------------------------------------------------------------- Direct3D 9

class Direct3D9 final : public Object<IDirect3D9> {
 public:
  explicit Direct3D9(const D3D9AdapterSettings& settings) : settings_(settings) {}

  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            DWORD usage, D3DRESOURCETYPE resourceType,
                            D3DFORMAT checkFormat) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                       DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters,
                       IDirect3DDevice9** device) override;

  const D3D9AdapterSettings& settings() const { return settings_; }

 private:
  const char* traceName() const override { return "IDirect3D9"; }
  D3D9AdapterSettings settings_;
};

// ------------------------------------------------------------ resources

class Texture;

// Level 0 of a texture. Lives inside its texture and holds it while a
// client or a binding holds the surface.
class TargetSurface final : public Object<IDirect3DSurface9> {
 public:
  explicit TargetSurface(Texture& texture) : Object(0), texture_(texture) {}
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  Texture& texture() const { return texture_; }

 private:
  const char* traceName() const override { return "TargetSurface"; }
  void unreferenced() override;
  void revived() override;
  Texture& texture_;
};

class Texture final : public Object<IDirect3DTexture9> {
 public:
  // Makes a zero-filled GL_TEXTURE_2D with nearest filtering (the device's
  // context is current). On failure *texture is null.
  static HRESULT create(Device& device, UINT width, UINT height, const FormatInfo& format,
                        Texture** texture);

  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;

  Device& device() const { return device_; }
  GLuint name() const { return name_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  const FormatInfo& format() const { return format_; }
  TargetSurface& surface() { return surface_; }

 private:
  Texture(Device& device, UINT width, UINT height, const FormatInfo& format);
  ~Texture() override;
  const char* traceName() const override { return "IDirect3DTexture9"; }

  Device& device_;
  UINT width_;
  UINT height_;
  const FormatInfo& format_;
  GLuint name_ = 0;
  TargetSurface surface_;
};

// A plain surface in host memory, rows of width x texel size bytes.
class SystemSurface final : public Object<IDirect3DSurface9> {
 public:
  // Zero-filled. E_OUTOFMEMORY when the memory cannot be had.
  static HRESULT create(Device& device, UINT width, UINT height, const FormatInfo& format,
                        SystemSurface** surface);

  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Device& device() const { return device_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }
  const FormatInfo& format() const { return format_; }
  std::size_t pitch() const { return std::size_t{width_} * format_.texelBytes; }
  unsigned char* bits() { return bits_.get(); }
  bool locked() const { return locked_; }

 private:
  SystemSurface(Device& device, UINT width, UINT height, const FormatInfo& format,
                std::unique_ptr<unsigned char[]> bits);
  ~SystemSurface() override;
  const char* traceName() const override { return "SystemSurface"; }

  Device& device_;
  UINT width_;
  UINT height_;
  const FormatInfo& format_;
  std::unique_ptr<unsigned char[]> bits_;
  bool locked_ = false;
};

class VertexBuffer final : public Object<IDirect3DVertexBuffer9> {
 public:
  // E_OUTOFMEMORY when the memory cannot be had.
  static HRESULT create(Device& device, UINT length, VertexBuffer** buffer);

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;

  Device& device() const { return device_; }
  UINT length() const { return length_; }
  const unsigned char* data() const { return data_.get(); }
  bool locked() const { return locked_; }

 private:
  VertexBuffer(Device& device, UINT length, std::unique_ptr<unsigned char[]> data);
  ~VertexBuffer() override;
  const char* traceName() const override { return "IDirect3DVertexBuffer9"; }

  Device& device_;
  UINT length_;
  std::unique_ptr<unsigned char[]> data_;
  bool locked_ = false;
};

// The GL vertex attributes: POSITION is 0, TEXCOORDn is 1 + n.
constexpr unsigned kAttributeCount = 9;

class VertexDeclaration final : public Object<IDirect3DVertexDeclaration9> {
 public:
  struct Element {
    unsigned attribute;
    unsigned offset;      // bytes into the vertex
    unsigned components;  // floats, 1 to 4
  };
  // Validates the elements up to D3DDECL_END(); D3DERR_INVALIDCALL for any
  // the stand-in does not take.
  static HRESULT create(Device& device, const D3DVERTEXELEMENT9* elements,
                        VertexDeclaration** declaration);

  Device& device() const { return device_; }
  const std::vector<Element>& elements() const { return elements_; }
  bool hasPosition() const { return (attributeMask_ & 1u) != 0; }
  unsigned attributeMask() const { return attributeMask_; }
  // One past the last byte any element reads.
  unsigned vertexEnd() const { return vertexEnd_; }

 private:
  VertexDeclaration(Device& device, std::vector<Element> elements);
  ~VertexDeclaration() override;
  const char* traceName() const override { return "IDirect3DVertexDeclaration9"; }

  Device& device_;
  std::vector<Element> elements_;
  unsigned attributeMask_ = 0;
  unsigned vertexEnd_ = 0;
};

// An ARB program of the device's context, deleted with the object.
struct GLProgram {
  GLenum target = 0;
  GLuint name = 0;
  // Vertex programs: program.local[0] as last set (1/W, 1/H).
  float viewportScale[2] = {0, 0};
};

// Turns a shader's encoding into an ARB program of the device's context:
// D3DERR_INVALIDCALL for a malformed or invalid encoding, a profile of the
// other kind, or a program the driver refuses. samplerMask (pixel shaders)
// gets bit s set for every sampler s the program samples.
HRESULT createProgram(Device& device, const DWORD* function, bool pixel, GLProgram* program,
                      unsigned* samplerMask);
// The vertex program used while no vertex shader is set: position and
// texture coordinates 0 to 7 pass through, converted as a vertex shader's
// output is.
HRESULT createPassthroughProgram(Device& device, GLProgram* program);

class PixelShader final : public Object<IDirect3DPixelShader9> {
 public:
  static HRESULT create(Device& device, const DWORD* function, PixelShader** shader);
  Device& device() const { return device_; }
  const GLProgram& program() const { return program_; }
  unsigned samplerMask() const { return samplerMask_; }

 private:
  PixelShader(Device& device, const GLProgram& program, unsigned samplerMask);
  ~PixelShader() override;
  const char* traceName() const override { return "IDirect3DPixelShader9"; }

  Device& device_;
  GLProgram program_;
  unsigned samplerMask_;
};

class VertexShader final : public Object<IDirect3DVertexShader9> {
 public:
  static HRESULT create(Device& device, const DWORD* function, VertexShader** shader);
  Device& device() const { return device_; }
  GLProgram& program() { return program_; }

 private:
  VertexShader(Device& device, const GLProgram& program);
  ~VertexShader() override;
  const char* traceName() const override { return "IDirect3DVertexShader9"; }

  Device& device_;
  GLProgram program_;
};

// An event query over a GL fence of the device's context: Issue places a
// new fence after the commands issued so far, GetData asks it without
// waiting (glClientWaitSync with no timeout, flushing on request).
class Query final : public Object<IDirect3DQuery9> {
 public:
  static HRESULT create(Device& device, Query** query);

  HRESULT Issue(DWORD issueFlags) override;
  HRESULT GetData(void* data, DWORD dataSize, DWORD getDataFlags) override;

 private:
  explicit Query(Device& device);
  ~Query() override;
  const char* traceName() const override { return "IDirect3DQuery9"; }

  Device& device_;
  GLsync fence_ = nullptr;  // null: never issued, or finished and deleted
};

// ------------------------------------------------------------------ device

constexpr unsigned kSamplerCount = 16;
constexpr unsigned kMaxRenderTargets = 4;
// Pixel-shader constant registers (ps_3_0 has the most).
constexpr UINT kPixelConstantCount = 224;

class Device final : public Object<IDirect3DDevice9> {
 public:
  // A device on a new context of the display with a back buffer of the
  // given size; D3DERR_NOTAVAILABLE when there is no display or the driver
  // lacks what drawing needs. On failure *device is null.
  static HRESULT create(Direct3D9& direct3d, UINT width, UINT height, Device** device);

  HRESULT GetDirect3D(IDirect3D9** direct3d) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data,
                                  UINT vector4fCount) override;
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                          UINT stride) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                        IDirect3DSurface9* destination, const POINT* destPoint) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget,
                              IDirect3DSurface9* destination) override;

  // For the device's objects.
  bool makeCurrent() const { return context_.makeCurrent(); }
  // Binds `texture` on the active unit, for a transfer or set-up.
  void bindTextureForTransfer(GLuint texture);
  void setUnpackRowLength(GLint texels);
  void bindProgram(const GLProgram& program);
  // The GL object is about to be deleted: bindings recorded for it are
  // forgotten, so that a new object with the same name is bound afresh.
  void forgetTexture(GLuint texture);
  void forgetProgram(const GLProgram& program);

 private:
  // The GL state the device has set, so that a draw binds only what changed.
  struct AppliedState {
    GLuint units[kSamplerCount] = {};
    unsigned activeUnit = 0;
    GLuint attachments[kMaxRenderTargets] = {};
    bool drawBuffersValid = false;  // draw buffers and completeness follow the attachments
    bool framebufferComplete = false;
    GLuint vertexProgram = 0;
    GLuint fragmentProgram = 0;
    D3DVIEWPORT9 viewport{};
    unsigned enabledAttributes = 0;
    struct Attribute {
      const void* pointer = nullptr;
      GLsizei stride = 0;
      GLint components = 0;
    } attributes[kAttributeCount];
    GLint unpackRowLength = 0;
  };
  // Direct3D's per-sampler state the stand-in keeps.
  struct SamplerState {
    DWORD addressU = D3DTADDRESS_WRAP;
    DWORD addressV = D3DTADDRESS_WRAP;
    DWORD magFilter = D3DTEXF_POINT;
    DWORD minFilter = D3DTEXF_POINT;
  };

  explicit Device(Direct3D9& direct3d);
  ~Device() override;
  const char* traceName() const override { return "IDirect3DDevice9"; }
  void clientsGone() override;
  HRESULT initialize(UINT width, UINT height);

  // Every method makes the device's context current first.
  bool begin(const char* method);
  void setTargetSurface(DWORD index, TargetSurface* surface);
  void setFullViewport();
  bool applyFramebuffer();
  void applyTextures();
  void applyVertexAttributes(const unsigned char* base);
  bool samplesTarget(unsigned samplerMask) const;
  void recordVertices(const unsigned char* first, UINT count) const;

  Direct3D9& direct3d_;
  GLContext context_;
  D3DCAPS9 caps_{};
  UINT maxTextureSize_ = 0;
  DWORD renderTargetCount_ = 0;

  GLuint framebuffer_ = 0;
  GLuint samplers_[kSamplerCount] = {};
  GLProgram passthrough_;

  PixelShader* pixelShader_ = nullptr;
  VertexShader* vertexShader_ = nullptr;
  VertexDeclaration* declaration_ = nullptr;
  VertexBuffer* streamBuffer_ = nullptr;
  UINT streamOffset_ = 0;
  UINT streamStride_ = 0;
  Texture* textures_[kSamplerCount] = {};
  TargetSurface* targets_[kMaxRenderTargets] = {};
  D3DVIEWPORT9 viewport_{};
  SamplerState samplerStates_[kSamplerCount];
  bool inScene_ = false;

  AppliedState applied_;
};

}  // namespace d3d9
}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3D9OBJECTS_H
