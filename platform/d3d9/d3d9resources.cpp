// The Direct3D 9 stand-in's resources: float textures and their level-0
// surfaces, system-memory plain surfaces, vertex buffers in host memory,
// vertex declarations, and pixel and vertex shaders as ARB programs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/d3d9/d3d9objects.h"
#include "platform/d3d9/shader/d3d9shadercode.h"

namespace kestrel_platform {
namespace d3d9 {

namespace {

namespace sc = shadercode;

// The last two fields are bytes per texel and component count, each component being a 4-byte
// float: two components give 8 bytes, four give 16. Texture::create and SystemSurface::create size
// their memory from the bytes, and the component count picks the swizzles.
const FormatInfo kFloatFormats[] = {
    {D3DFMT_R32F, GL_R32F, GL_RED, GL_FLOAT, 4, 1},
    {D3DFMT_G32R32F, GL_RG32F, GL_RG, GL_FLOAT, 8, 2},
    {D3DFMT_A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 4},
};
// Kept out of kFloatFormats, so floatFormat never returns it for this D3DFORMAT. Its bytes lie in
// memory as blue, green, red and an unused one, hence the GL_BGRA layout.
const FormatInfo kBackBufferFormat = {D3DFMT_X8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 4};

// The flags that SystemSurface::LockRect and VertexBuffer::Lock accept. Neither method acts on
// them: any other bit makes the lock fail, and these two change nothing about it.
constexpr DWORD kLockFlags = D3DLOCK_READONLY | D3DLOCK_DISCARD;

// Float-vector types of declaration elements: FLOAT1 to FLOAT4 are 0 to 3.
constexpr BYTE kDeclTypeFloat1 = 0;
// Shared by VertexDeclaration::create and createPassthroughProgram, which must agree that texture
// coordinate n is attribute 1 + n. Attributes therefore run from 0 to 8.
constexpr BYTE kTexcoordCount = 8;

// More words than the largest ps_3_0 program takes; a larger header total
// is refused before anything past the header is read.
constexpr std::uint32_t kMaxShaderWords = 1u << 16;

}  // namespace

// Searches the table and returns null for a format that is not in it. The pointer leads into
// static storage, so callers need not free it.
const FormatInfo* floatFormat(D3DFORMAT format) {
  for (const FormatInfo& info : kFloatFormats) {
    if (info.format == format) return &info;
  }
  return nullptr;
}

const FormatInfo& backBufferFormat() { return kBackBufferFormat; }

// The right and bottom edges are exclusive: for a width of 4, a rect from 0 to 4 fits and one from
// 4 to 4 is refused as empty. The casts to unsigned come after the sign and order tests, which
// have by then shown right and bottom to be positive.
bool rectInside(const RECT& rect, UINT width, UINT height) {
  return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
         static_cast<std::uint64_t>(rect.right) <= width &&
         static_cast<std::uint64_t>(rect.bottom) <= height;
}

// ------------------------------------------------------------------ textures

void TargetSurface::revived() { texture_.hold(); }
// The surface is a member of its texture and cannot outlive it, so it keeps the texture alive
// through a hold, and this gives that hold back.
void TargetSurface::unreferenced() { texture_.unhold(); }

HRESULT TargetSurface::LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD) {
  note("TargetSurface", "LockRect");
  // Render targets live in video memory: they are read through
  // GetRenderTargetData and written through UpdateSurface.
  if (locked != nullptr) locked->pBits = nullptr;
  return D3DERR_INVALIDCALL;
}

HRESULT TargetSurface::UnlockRect() {
  note("TargetSurface", "UnlockRect");
  return D3DERR_INVALIDCALL;
}

Texture::Texture(Device& device, UINT width, UINT height, const FormatInfo& format)
    : Object(1), device_(device), width_(width), height_(height), format_(format), surface_(*this) {
  device_.hold();
}

// The name is forgotten by the device before it is deleted, because GL may hand the same number
// out again for a new texture. The device's hold goes last, since the lines above still use the
// device.
Texture::~Texture() {
  if (name_ != 0 && device_.makeCurrent()) {
    device_.forgetTexture(name_);
    glDeleteTextures(1, &name_);
  }
  device_.unhold();
}

HRESULT Texture::create(Device& device, UINT width, UINT height, const FormatInfo& format,
                        Texture** texture) {
  *texture = nullptr;
  Texture* made = new Texture(device, width, height, format);
  // Takes any error left by earlier GL calls, so that the check after glTexImage2D judges only the
  // calls made here.
  takeGLError();
  glGenTextures(1, &made->name_);
  device.bindTextureForTransfer(made->name_);
  // GL's default minifying filter expects mipmaps, which this texture does not have.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The default maximum level is 1000. Capping it at 0 keeps the texture complete with its single
  // level, even if a mipmap filter is set on it later.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Direct3D reads the components a format lacks as 1; GL reads green and
  // blue as 0.
  if (format.components < 2) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  // A one-component format gets both swizzles and a two-component format only this one. Alpha
  // needs none, as GL already reads a missing alpha as 1.
  if (format.components < 3) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
  glTexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, format.layout, format.type, nullptr);
  HRESULT result = takeGLError();
  if (SUCCEEDED(result)) {
    // GL leaves new storage undefined; Direct3D's drivers hand out zeros.
    if (const auto clear = clearTexImage()) {
      // A null data pointer makes GL fill the whole level with zeros.
      clear(made->name_, 0, format.layout, format.type, nullptr);
    } else {
      // Widening the width first makes the whole product a size_t. A 640 by 480 texture of 16-byte
      // texels needs 4,915,200 bytes.
      const std::size_t bytes = std::size_t{width} * height * format.texelBytes;
      std::unique_ptr<unsigned char[]> zeros(new (std::nothrow) unsigned char[bytes]());
      if (zeros == nullptr) {
        result = E_OUTOFMEMORY;
      } else {
        // A row length of 0 tells GL that rows are as wide as the upload, which is how the zeros
        // are laid out. A larger value left by another upload would make GL read past the array.
        device.setUnpackRowLength(0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), format.layout, format.type, zeros.get());
      }
    }
    // Checks the clear or the upload. It is skipped after a failed allocation, so that
    // E_OUTOFMEMORY is not overwritten.
    if (SUCCEEDED(result)) result = takeGLError();
  }
  if (FAILED(result)) {
    // Drops the one reference the object was created with, leaving the GL name to the destructor's
    // cleanup.
    made->release();
    return result;
  }
  *texture = made;
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  note("IDirect3DTexture9", "GetSurfaceLevel");
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level != 0) return D3DERR_INVALIDCALL;
  // The caller receives a reference of its own. It is counted on the surface, which in turn holds
  // the texture, so the texture may be released first.
  surface_.addRef();
  *surface = &surface_;
  return D3D_OK;
}

// ------------------------------------------------------------ plain surfaces

SystemSurface::SystemSurface(Device& device, UINT width, UINT height, const FormatInfo& format,
                             std::unique_ptr<unsigned char[]> bits)
    : Object(1),
      device_(device),
      width_(width),
      height_(height),
      format_(format),
      bits_(std::move(bits)) {
  device_.hold();
}

SystemSurface::~SystemSurface() { device_.unhold(); }

HRESULT SystemSurface::create(Device& device, UINT width, UINT height, const FormatInfo& format,
                              SystemSurface** surface) {
  *surface = nullptr;
  const std::size_t bytes = std::size_t{width} * height * format.texelBytes;
  // The trailing parentheses zero the memory, so a new surface reads as zeros just as a new
  // texture does.
  std::unique_ptr<unsigned char[]> bits(new (std::nothrow) unsigned char[bytes]());
  if (bits == nullptr) return E_OUTOFMEMORY;
  *surface = new SystemSurface(device, width, height, format, std::move(bits));
  return D3D_OK;
}

HRESULT SystemSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  // A null rect means the whole surface.
  const RECT r = rect != nullptr ? *rect
                                 : RECT{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
  if (tracing()) {
    char details[96];
    std::snprintf(details, sizeof details, " (%ld, %ld, %ld, %ld) flags %lu",
                  static_cast<long>(r.left), static_cast<long>(r.top), static_cast<long>(r.right),
                  static_cast<long>(r.bottom), static_cast<unsigned long>(flags));
    record("SystemSurface", "LockRect", details);
  }
  if (locked == nullptr) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  // Only one lock may be open at a time, whatever its rect. A refused call leaves pBits null and
  // an existing lock as it was.
  if (locked_ || !rectInside(r, width_, height_) || (flags & ~kLockFlags) != 0) {
    return D3DERR_INVALIDCALL;
  }
  locked->Pitch = static_cast<int>(pitch());
  // Skips whole rows, then texels within the row. With a pitch of 800 and 8-byte texels, a rect
  // starting at left 3, top 2 begins at byte 2 * 800 + 3 * 8 = 1624.
  locked->pBits = bits_.get() + static_cast<std::size_t>(r.top) * pitch() +
                  static_cast<std::size_t>(r.left) * format_.texelBytes;
  locked_ = true;
  return D3D_OK;
}

HRESULT SystemSurface::UnlockRect() {
  note("SystemSurface", "UnlockRect");
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// ------------------------------------------------------------ vertex buffers

VertexBuffer::VertexBuffer(Device& device, UINT length, std::unique_ptr<unsigned char[]> data)
    : Object(1), device_(device), length_(length), data_(std::move(data)) {
  device_.hold();
}

VertexBuffer::~VertexBuffer() { device_.unhold(); }

HRESULT VertexBuffer::create(Device& device, UINT length, VertexBuffer** buffer) {
  *buffer = nullptr;
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[length]());
  if (data == nullptr) return E_OUTOFMEMORY;
  *buffer = new VertexBuffer(device, length, std::move(data));
  return D3D_OK;
}

// The memory is the host's: D3DLOCK_DISCARD has nothing to rename, and the
// draws that read the buffer have taken their vertices by the time they
// return.
HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  note("IDirect3DVertexBuffer9", "Lock");
  if (data == nullptr) return D3DERR_INVALIDCALL;
  *data = nullptr;
  // The offset is tested first so that the subtraction cannot wrap, and offset + size is avoided
  // because it could. With length 100 and offset 96, a size of 8 is refused because only 4 bytes
  // remain. A size of 0 is accepted.
  if (locked_ || offset >= length_ || size > length_ - offset || (flags & ~kLockFlags) != 0) {
    return D3DERR_INVALIDCALL;
  }
  *data = data_.get() + offset;
  locked_ = true;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  note("IDirect3DVertexBuffer9", "Unlock");
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// ------------------------------------------------------ vertex declarations

VertexDeclaration::VertexDeclaration(Device& device, std::vector<Element> elements)
    : Object(1), device_(device), elements_(std::move(elements)) {
  // Gathers what the elements need as a whole: one bit per attribute used, and the byte just past
  // the furthest element. A FLOAT3 at offset 12 ends at 12 + 4 * 3 = 24. The elements may come in
  // any order.
  for (const Element& e : elements_) {
    attributeMask_ |= 1u << e.attribute;
    vertexEnd_ = std::max(vertexEnd_, e.offset + 4 * e.components);
  }
  device_.hold();
}

VertexDeclaration::~VertexDeclaration() { device_.unhold(); }

HRESULT VertexDeclaration::create(Device& device, const D3DVERTEXELEMENT9* elements,
                                  VertexDeclaration** declaration) {
  *declaration = nullptr;
  std::vector<Element> taken;
  unsigned attributes = 0;
  for (std::size_t i = 0;; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // The end element is known by its stream number alone, and the test must precede the checks
    // below, which would refuse that element.
    if (e.Stream == D3DDECL_END().Stream) break;
    // One stream, float vectors, and the semantics the stand-in's vertex
    // programs read, each once: a declaration without its end element is
    // refused by the tenth element at the latest.
    if (e.Stream != 0 || e.Method != D3DDECLMETHOD_DEFAULT ||
        e.Type < kDeclTypeFloat1 || e.Type > D3DDECLTYPE_FLOAT4 || e.Offset % 4 != 0) {
      return D3DERR_INVALIDCALL;
    }
    unsigned attribute = 0;
    if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0) {
      attribute = 0;
    } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < kTexcoordCount) {
      // Position takes attribute 0, so texture coordinates start at 1: TEXCOORD2 becomes attribute
      // 3. createPassthroughProgram declares its inputs by the same numbering.
      attribute = 1u + e.UsageIndex;
    } else {
      return D3DERR_INVALIDCALL;
    }
    // A second element for the same attribute is refused, so each bit in the mask stands for
    // exactly one element.
    if ((attributes & (1u << attribute)) != 0) return D3DERR_INVALIDCALL;
    attributes |= 1u << attribute;
    // The type numbers start at 0 for one float, so FLOAT3, which is 2, gives 3 components.
    taken.push_back({attribute, e.Offset, e.Type - kDeclTypeFloat1 + 1u});
  }
  *declaration = new VertexDeclaration(device, std::move(taken));
  return D3D_OK;
}

// ------------------------------------------------------------------ shaders

namespace {

// Loads `program` into a new ARB program of the device's context.
HRESULT loadProgram(Device& device, const sc::Program& program, GLProgram* loaded) {
  const std::string text = sc::translateToARB(program);
  const GLExtFunctionTable& gl = glEntries();
  takeGLError();
  GLProgram made;
  made.target = sc::isPixelProfile(program.profile) ? GL_FRAGMENT_PROGRAM_ARB
                                                    : GL_VERTEX_PROGRAM_ARB;
  gl.GenProgramsARB(1, &made.name);
  // ProgramStringARB works on whichever program is bound to the target, so the new one must be
  // bound first.
  device.bindProgram(made);
  gl.ProgramStringARB(made.target, GL_PROGRAM_FORMAT_ASCII_ARB,
                      static_cast<GLsizei>(text.size()), text.data());
  // GL reports -1 here when the text was accepted and otherwise the position of the first error,
  // so both this and the GL error are checked.
  GLint errorPosition = -1;
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
  if (FAILED(takeGLError()) || errorPosition != -1 || made.name == 0) {
    device.forgetProgram(made);
    gl.DeleteProgramsARB(1, &made.name);
    return D3DERR_INVALIDCALL;
  }
  *loaded = made;
  return D3D_OK;
}

sc::Instruction instruction(sc::Opcode op, sc::RegFile file, std::uint32_t number) {
  sc::Instruction i;
  i.op = op;
  i.dest.reg = {file, number};
  return i;
}

}  // namespace

// Decodes the shader words, checks that they are of the kind the caller asked for, and loads them
// through loadProgram. A pixel shader passed where a vertex shader is expected fails, and so does
// the reverse. samplerMask may be null when the caller has no use for it.
HRESULT createProgram(Device& device, const DWORD* function, bool pixel, GLProgram* program,
                      unsigned* samplerMask) {
  static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "shader words are 32-bit");
  // The header's total says how far the encoding reaches; nothing past the
  // header is read before it is known to be sane.
  if (function == nullptr || function[0] != sc::kShaderMagic || function[2] > kMaxShaderWords) {
    return D3DERR_INVALIDCALL;
  }
  sc::Program decoded;
  std::string error;
  if (!sc::decode(function, function[2], &decoded, &error) ||
      sc::isPixelProfile(decoded.profile) != pixel) {
    return D3DERR_INVALIDCALL;
  }
  if (samplerMask != nullptr) {
    *samplerMask = 0;
    // Sets one bit for each sampler that some instruction reads as a source: a shader reading
    // samplers 0 and 2 gives 1 + 4 = 5.
    for (const sc::Instruction& i : decoded.instructions) {
      for (const sc::Source& s : i.sources) {
        if (s.reg.file == sc::RegFile::Sampler && s.reg.number < kSamplerCount) {
          *samplerMask |= 1u << s.reg.number;
        }
      }
    }
  }
  return loadProgram(device, decoded, program);
}

// Builds a vertex program directly as decoded instructions, without encoded words or the decoder:
// nine declarations, then nine moves that copy the position and eight texture coordinates
// unchanged.
HRESULT createPassthroughProgram(Device& device, GLProgram* program) {
  sc::Program passthrough;
  passthrough.profile = sc::Profile::VS_1_1;
  auto& code = passthrough.instructions;
  code.push_back(instruction(sc::Opcode::Dcl, sc::RegFile::Input, 0));
  code.back().usage = sc::DclUsage::Position;
  for (std::uint32_t n = 0; n < kTexcoordCount; ++n) {
    code.push_back(instruction(sc::Opcode::Dcl, sc::RegFile::Input, 1 + n));
    code.back().usage = sc::DclUsage::Texcoord;
    code.back().usageIndex = n;
  }
  code.push_back(instruction(sc::Opcode::Mov, sc::RegFile::PositionOut, 0));
  code.back().sources = {sc::Source{{sc::RegFile::Input, 0}}};
  for (std::uint32_t n = 0; n < kTexcoordCount; ++n) {
    code.push_back(instruction(sc::Opcode::Mov, sc::RegFile::TexcoordOut, n));
    // Input 0 is the position, so output n reads input n + 1: texture coordinate 3 comes from
    // input 4.
    code.back().sources = {sc::Source{{sc::RegFile::Input, 1 + n}}};
  }
  return loadProgram(device, passthrough, program);
}

PixelShader::PixelShader(Device& device, const GLProgram& program, unsigned samplerMask)
    : Object(1), device_(device), program_(program), samplerMask_(samplerMask) {
  device_.hold();
}

PixelShader::~PixelShader() {
  // Deleting needs the device's context to be current; if it cannot be made so, the GL call is
  // skipped and only the hold is returned.
  if (device_.makeCurrent()) {
    device_.forgetProgram(program_);
    glEntries().DeleteProgramsARB(1, &program_.name);
  }
  device_.unhold();
}

HRESULT PixelShader::create(Device& device, const DWORD* function, PixelShader** shader) {
  GLProgram program;
  unsigned samplerMask = 0;
  const HRESULT result = createProgram(device, function, true, &program, &samplerMask);
  // Up to here no object owns the program; on success the new PixelShader takes it over and
  // deletes it in its destructor.
  if (FAILED(result)) return result;
  *shader = new PixelShader(device, program, samplerMask);
  return D3D_OK;
}

VertexShader::VertexShader(Device& device, const GLProgram& program)
    : Object(1), device_(device), program_(program) {
  device_.hold();
}

VertexShader::~VertexShader() {
  if (device_.makeCurrent()) {
    device_.forgetProgram(program_);
    glEntries().DeleteProgramsARB(1, &program_.name);
  }
  device_.unhold();
}

HRESULT VertexShader::create(Device& device, const DWORD* function, VertexShader** shader) {
  GLProgram program;
  // Vertex shaders pass no sampler mask, so createProgram skips the scan for samplers.
  const HRESULT result = createProgram(device, function, false, &program, nullptr);
  if (FAILED(result)) return result;
  *shader = new VertexShader(device, program);
  return D3D_OK;
}

// ------------------------------------------------------------------- queries

Query::Query(Device& device) : Object(1), device_(device) { device_.hold(); }

Query::~Query() {
  if (fence_ != nullptr && device_.makeCurrent()) glEntries().DeleteSync(fence_);
  device_.unhold();
}

HRESULT Query::create(Device& device, Query** query) {
  *query = new Query(device);
  return D3D_OK;
}

// Places a fence behind the GL commands issued so far, which GetData later polls. Issuing again
// drops the earlier fence, so the query answers for the latest call only.
HRESULT Query::Issue(DWORD issueFlags) {
  note("IDirect3DQuery9", "Issue");
  if (issueFlags != D3DISSUE_END) return D3DERR_INVALIDCALL;
  if (!device_.makeCurrent()) return E_FAIL;
  const GLExtFunctionTable& gl = glEntries();
  if (fence_ != nullptr) gl.DeleteSync(fence_);
  fence_ = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  return fence_ != nullptr ? D3D_OK : takeGLError();
}

HRESULT Query::GetData(void* data, DWORD dataSize, DWORD getDataFlags) {
  note("IDirect3DQuery9", "GetData");
  // A size of 0 is a plain poll and needs no data pointer. Any other size must have room for a
  // whole BOOL, so 1 to 3 bytes are refused.
  if ((getDataFlags & ~D3DGETDATA_FLUSH) != 0 || (dataSize != 0 && data == nullptr) ||
      (dataSize != 0 && dataSize < sizeof(BOOL))) {
    return D3DERR_INVALIDCALL;
  }
  if (fence_ != nullptr) {
    if (!device_.makeCurrent()) return E_FAIL;
    const GLExtFunctionTable& gl = glEntries();
    // Without a flush, the fence may still sit in GL's command queue, and polling alone need not
    // bring it to completion.
    const GLbitfield flags = (getDataFlags & D3DGETDATA_FLUSH) != 0 ? GL_SYNC_FLUSH_COMMANDS_BIT : 0;
    // A timeout of 0 makes this a poll that returns at once; S_FALSE tells the caller to ask
    // again.
    const GLenum status = gl.ClientWaitSync(fence_, flags, 0);
    if (status == GL_TIMEOUT_EXPIRED) return S_FALSE;
    if (status == GL_WAIT_FAILED) {
      takeGLError();
      return E_FAIL;
    }
    // Once reached, the fence is dropped, so later calls succeed at once without GL until the next
    // Issue. A query that was never issued takes the same path.
    gl.DeleteSync(fence_);
    fence_ = nullptr;
  }
  if (dataSize != 0) *static_cast<BOOL*>(data) = 1;
  return S_OK;
}

}  // namespace d3d9
}  // namespace kestrel_platform
