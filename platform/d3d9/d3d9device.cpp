// A Direct3D 9 stand-in device's state, transfers and drawing. Direct3D's
// state is kept as set; the GL state it maps to is applied at the draw, and
// only where it differs from what the device last set.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9objects.h"

namespace kestrel_platform {
namespace d3d9 {

namespace {

// Checks and stores what a client sets on a device, draws triangle lists from it through OpenGL,
// and copies pixels between host memory and textures. Setters mostly just swap a held pointer or a
// value; shader constants and sampler parameters go straight to GL. DrawPrimitive validates the
// combined state, then runs the apply steps, which compare it with applied_, the shared record of
// GL's bindings. Code that changes a binding mirrored there must update the record too, or a later
// bind is wrongly skipped. Transfers bind through the same record, so the next draw puts back what
// they displaced.
constexpr unsigned kTraceFloatsPerVertex = 4 * kAttributeCount;

// Takes a reference for a binding before letting go of the one it replaces
// (which may be the same object).
template <typename T>
void rebind(T*& slot, T* object) {
  if (object != nullptr) object->hold();
  T* old = slot;
  // The slot changes before the old object is let go, because unhold may delete that object and
  // the slot must not still point at it.
  slot = object;
  if (old != nullptr) old->unhold();
}

template <typename T, typename Interface>
T* ownObject(Interface* object, const Device* device) {
  T* own = dynamic_cast<T*>(object);
  return own != nullptr && &own->device() == device ? own : nullptr;
}

// TargetSurface has no device of its own, so ownership is checked through the texture it lives in.
// A SystemSurface fails the cast and gives null, which keeps host-memory surfaces from being bound
// as render targets.
TargetSurface* ownTarget(IDirect3DSurface9* surface, const Device* device) {
  TargetSurface* target = dynamic_cast<TargetSurface*>(surface);
  return target != nullptr && &target->texture().device() == device ? target : nullptr;
}

// Any value but CLAMP becomes GL_REPEAT, so callers must reject unsupported modes first, as
// SetSamplerState does; filter() below relies on the same check.
GLint addressMode(DWORD value) { return value == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT; }
GLint filter(DWORD value) { return value == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST; }

}  // namespace

// ------------------------------------------------------------ GL bindings

void Device::bindTextureForTransfer(GLuint texture) {
  // The active unit is used as it stands, to save a switch. Its previous texture is not restored:
  // the record now names the transfer's texture, so applyTextures sees the difference at the next
  // draw and rebinds.
  const unsigned unit = applied_.activeUnit;
  if (applied_.units[unit] != texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    applied_.units[unit] = texture;
  }
}

// The row length is context state that persists across uploads, so an upload from host memory has
// to set the length its own rows need rather than count on a default.
void Device::setUnpackRowLength(GLint texels) {
  if (applied_.unpackRowLength != texels) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, texels);
    applied_.unpackRowLength = texels;
  }
}

void Device::bindProgram(const GLProgram& program) {
  // The two program targets have separate bindings in GL, so they are recorded apart. Any target
  // other than the vertex one is treated as the fragment target.
  GLuint& bound = program.target == GL_VERTEX_PROGRAM_ARB ? applied_.vertexProgram
                                                          : applied_.fragmentProgram;
  if (bound != program.name) {
    glEntries().BindProgramARB(program.target, program.name);
    bound = program.name;
  }
}

void Device::forgetTexture(GLuint texture) {
  // Deleting a texture unbinds it from the context's units and detaches it
  // from the bound framebuffer.
  for (GLuint& unit : applied_.units) {
    if (unit == texture) unit = 0;
  }
  for (GLuint& attachment : applied_.attachments) {
    if (attachment == texture) {
      attachment = 0;
      // Needed because the zeroed entry may already equal an empty target slot. applyFramebuffer
      // would then see no change in attachments and keep the old draw buffers and completeness
      // answer.
      applied_.drawBuffersValid = false;
    }
  }
}

void Device::forgetProgram(const GLProgram& program) {
  GLuint& bound = program.target == GL_VERTEX_PROGRAM_ARB ? applied_.vertexProgram
                                                          : applied_.fragmentProgram;
  // GL falls back to program 0 when a bound program is deleted. Recording 0 makes bindProgram bind
  // again even if the driver hands the same name to a new program.
  if (bound == program.name) bound = 0;
}

// ------------------------------------------------------------------- state

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (!begin("SetRenderState")) return E_FAIL;
  // There is no depth buffer: depth testing stays off either way.
  if (state != D3DRS_ZENABLE || value > 1) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (!begin("BeginScene")) return E_FAIL;
  // Scenes do not nest: a second BeginScene without an EndScene fails and leaves the first one
  // open.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!begin("EndScene")) return E_FAIL;
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT startRegister, const float* data,
                                        UINT vector4fCount) {
  if (!begin("SetPixelShaderConstantF")) return E_FAIL;
  // The sum is taken in 64 bits so that a huge start register cannot wrap round and pass. With 224
  // registers, start 220 and count 4 reach exactly 224 and are accepted; start 221 with count 4 is
  // refused. Null data is allowed only with a count of zero, where the loop does nothing.
  if ((data == nullptr && vector4fCount > 0) ||
      std::uint64_t{startRegister} + vector4fCount > kPixelConstantCount) {
    return D3DERR_INVALIDCALL;
  }
  // Program environment parameters are the context's, shared by every
  // fragment program, as Direct3D's constant registers are the device's.
  for (UINT i = 0; i < vector4fCount; ++i) {
    glEntries().ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, startRegister + i,
                                          data + 4 * i);
  }
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  // Recorded by hand rather than through begin, so that the sampler number appears in the call
  // record. It is recorded before any check, so refused calls show up too.
  if (tracing()) record("IDirect3DDevice9", "SetTexture", " " + std::to_string(sampler));
  if (!makeCurrent()) return E_FAIL;
  if (sampler >= kSamplerCount) return D3DERR_INVALIDCALL;
  Texture* own = nullptr;
  if (texture != nullptr) {
    own = ownObject<Texture>(texture, this);
    if (own == nullptr) return D3DERR_INVALIDCALL;
  }
  // Only the pointer is swapped here; applyTextures binds the GL texture at the next draw. The
  // hold keeps the texture alive while bound, even if the client releases it.
  rebind(textures_[sampler], own);
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (!begin("SetSamplerState")) return E_FAIL;
  if (sampler >= kSamplerCount) return D3DERR_INVALIDCALL;
  // The switch picks three things together: the field that remembers the Direct3D value, the GL
  // parameter and the translated value. Values are validated before anything is written, so a
  // refused call leaves the sampler unchanged.
  SamplerState& state = samplerStates_[sampler];
  DWORD* slot = nullptr;
  GLenum parameter = 0;
  GLint glValue = 0;
  switch (type) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
      if (value != D3DTADDRESS_WRAP && value != D3DTADDRESS_CLAMP) return D3DERR_INVALIDCALL;
      slot = type == D3DSAMP_ADDRESSU ? &state.addressU : &state.addressV;
      parameter = type == D3DSAMP_ADDRESSU ? GL_TEXTURE_WRAP_S : GL_TEXTURE_WRAP_T;
      glValue = addressMode(value);
      break;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
      if (value != D3DTEXF_POINT && value != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
      slot = type == D3DSAMP_MAGFILTER ? &state.magFilter : &state.minFilter;
      parameter = type == D3DSAMP_MAGFILTER ? GL_TEXTURE_MAG_FILTER : GL_TEXTURE_MIN_FILTER;
      glValue = filter(value);
      break;
    default:
      return D3DERR_INVALIDCALL;
  }
  // Parameters belong to the sampler object, not to the texture on the unit, so they can be set at
  // once whatever is bound. Skipping an equal value is right only while samplerStates_ matches
  // what the GL sampler objects hold.
  if (*slot != value) {
    glEntries().SamplerParameteri(samplers_[sampler], parameter, glValue);
    *slot = value;
  }
  return D3D_OK;
}

void Device::setTargetSurface(DWORD index, TargetSurface* surface) {
  rebind(targets_[index], surface);
}

// Requires render target 0 to be bound, as it takes the size from that target's texture. The depth
// range is reset to 0 to 1 as well.
void Device::setFullViewport() {
  const Texture& target = targets_[0]->texture();
  viewport_ = {0, 0, target.width(), target.height(), 0.0f, 1.0f};
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (tracing()) record("IDirect3DDevice9", "SetRenderTarget", " " + std::to_string(index));
  if (!makeCurrent()) return E_FAIL;
  // Target 0 can be replaced but not cleared through this call, which is what lets SetViewport use
  // targets_[0] without a null test. Higher indices accept null to unbind.
  if (index >= renderTargetCount_ || (index == 0 && surface == nullptr)) {
    return D3DERR_INVALIDCALL;
  }
  TargetSurface* target = nullptr;
  if (surface != nullptr) {
    target = ownTarget(surface, this);
    if (target == nullptr) return D3DERR_INVALIDCALL;
  }
  // Must come before setFullViewport, which reads the size of the target bound at that moment.
  setTargetSurface(index, target);
  // As Direct3D does, a new render target 0 gets a viewport over all of it.
  if (index == 0) setFullViewport();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (!begin("SetPixelShader")) return E_FAIL;
  PixelShader* own = nullptr;
  // The assignment inside the condition runs only for a non-null shader, so null skips the check
  // and unbinds, while a shader of another device is refused and the current one stays.
  if (shader != nullptr && (own = ownObject<PixelShader>(shader, this)) == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  rebind(pixelShader_, own);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (!begin("SetVertexShader")) return E_FAIL;
  VertexShader* own = nullptr;
  if (shader != nullptr && (own = ownObject<VertexShader>(shader, this)) == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // With null bound, DrawPrimitive falls back to the passthrough program; a pixel shader has no
  // such fallback and its absence fails the draw.
  rebind(vertexShader_, own);
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (tracing()) {
    std::string details;
    if (viewport != nullptr) {
      // Four 32-bit values take at most 10 digits each, so the text needs at most 49 characters
      // and its terminator, which fits.
      char text[64];
      std::snprintf(text, sizeof text, " (%lu, %lu, %lu, %lu)",
                    static_cast<unsigned long>(viewport->X), static_cast<unsigned long>(viewport->Y),
                    static_cast<unsigned long>(viewport->Width),
                    static_cast<unsigned long>(viewport->Height));
      details = text;
    }
    record("IDirect3DDevice9", "SetViewport", details);
  }
  if (!makeCurrent()) return E_FAIL;
  if (viewport == nullptr || viewport->Width == 0 || viewport->Height == 0) {
    return D3DERR_INVALIDCALL;
  }
  const Texture& target = targets_[0]->texture();
  // 64-bit sums keep a large X or Y from wrapping past the check. On a target 1920 wide, X 1900
  // with Width 20 is accepted and Width 21 is refused.
  if (std::uint64_t{viewport->X} + viewport->Width > target.width() ||
      std::uint64_t{viewport->Y} + viewport->Height > target.height()) {
    return D3DERR_INVALIDCALL;
  }
  viewport_ = *viewport;
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  if (!begin("SetVertexDeclaration")) return E_FAIL;
  VertexDeclaration* own = nullptr;
  if (declaration != nullptr &&
      (own = ownObject<VertexDeclaration>(declaration, this)) == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // The declaration is not compared with the stream's stride here, because the two may be set in
  // either order; DrawPrimitive checks them together.
  rebind(declaration_, own);
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                UINT stride) {
  if (!begin("SetStreamSource")) return E_FAIL;
  if (stream != 0) return D3DERR_INVALIDCALL;
  VertexBuffer* own = nullptr;
  if (buffer != nullptr) {
    own = ownObject<VertexBuffer>(buffer, this);
    // A zero stride is refused only when a buffer is given. Unbinding ignores the offset and
    // stride passed in and stores zeros for both.
    if (own == nullptr || stride == 0) return D3DERR_INVALIDCALL;
  }
  rebind(streamBuffer_, own);
  streamOffset_ = own != nullptr ? offset : 0;
  streamStride_ = own != nullptr ? stride : 0;
  return D3D_OK;
}

// ---------------------------------------------------------------- drawing

bool Device::applyFramebuffer() {
  const GLExtFunctionTable& gl = glEntries();
  for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
    // Texture name 0 detaches, so a slot the client cleared is also removed from the framebuffer.
    const GLuint texture = targets_[i] != nullptr ? targets_[i]->texture().name() : 0;
    if (applied_.attachments[i] != texture) {
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, texture, 0);
      applied_.attachments[i] = texture;
      applied_.drawBuffersValid = false;
    }
  }
  if (!applied_.drawBuffersValid) {
    // Output i of the pixel shader goes to render target i.
    GLenum buffers[kMaxRenderTargets];
    // The count runs to the last attachment in use, with GL_NONE filling gaps. With targets 0 and
    // 2 set, the list is attachment 0, none, attachment 2, and the count is 3, so output 2 still
    // reaches target 2.
    GLsizei count = 0;
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
      buffers[i] = applied_.attachments[i] != 0 ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      if (applied_.attachments[i] != 0) count = static_cast<GLsizei>(i + 1);
    }
    gl.DrawBuffers(count, buffers);
    // The completeness query is made only after attachments change, and its answer is kept for
    // later draws. Any new code that alters attachments must clear drawBuffersValid.
    applied_.framebufferComplete =
        gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    applied_.drawBuffersValid = true;
  }
  return applied_.framebufferComplete;
}

void Device::applyTextures() {
  for (unsigned s = 0; s < kSamplerCount; ++s) {
    const GLuint texture = textures_[s] != nullptr ? textures_[s]->name() : 0;
    // The comparison comes before the unit switch, so an unchanged sampler costs no GL call. Empty
    // samplers are bound to 0, which releases a texture left there by an earlier draw or transfer.
    if (applied_.units[s] == texture) continue;
    if (applied_.activeUnit != s) {
      glEntries().ActiveTexture(GL_TEXTURE0 + s);
      applied_.activeUnit = s;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    applied_.units[s] = texture;
  }
}

void Device::applyVertexAttributes(const unsigned char* base) {
  const GLExtFunctionTable& gl = glEntries();
  const GLsizei stride = static_cast<GLsizei>(streamStride_);
  // Client-side arrays: GL takes the three vertices of a pass from host
  // memory during the draw call, with no buffer object to stream into.
  for (const VertexDeclaration::Element& e : declaration_->elements()) {
    AppliedState::Attribute& a = applied_.attributes[e.attribute];
    const void* pointer = base + e.offset;
    const GLint components = static_cast<GLint>(e.components);
    // An equal pointer can be skipped even if the buffer's contents changed, since GL reads client
    // memory at the draw and not when the pointer is set.
    if (a.pointer != pointer || a.stride != stride || a.components != components) {
      gl.VertexAttribPointerARB(e.attribute, components, GL_FLOAT, GL_FALSE, stride, pointer);
      a = {pointer, stride, components};
    }
  }
  const unsigned wanted = declaration_->attributeMask();
  // XOR leaves a bit set for each array whose enabled state must change. With wanted 011 and
  // enabled 101 it gives 110: attribute 1 is enabled, attribute 2 disabled and attribute 0 left
  // alone. An array left enabled would make GL read through a stale pointer.
  for (unsigned changed = wanted ^ applied_.enabledAttributes, a = 0; changed != 0;
       changed >>= 1, ++a) {
    if ((changed & 1u) == 0) continue;
    if ((wanted & (1u << a)) != 0) {
      gl.EnableVertexAttribArrayARB(a);
    } else {
      gl.DisableVertexAttribArrayARB(a);
    }
  }
  applied_.enabledAttributes = wanted;
}

// Tells whether the draw would read a texture it also writes. Only samplers in the shader's mask
// count, so a target left bound on a sampler the shader ignores does not ask for a barrier.
bool Device::samplesTarget(unsigned samplerMask) const {
  for (unsigned s = 0; s < kSamplerCount; ++s) {
    if ((samplerMask & (1u << s)) == 0 || textures_[s] == nullptr) continue;
    for (const TargetSurface* target : targets_) {
      if (target != nullptr && &target->texture() == textures_[s]) return true;
    }
  }
  return false;
}

// Expands vertices to a fixed layout of 36 floats each, 4 for each of the 9 attributes, whatever
// the declaration holds. Needs a bound declaration and a range already checked against the buffer,
// which DrawPrimitive ensures.
void Device::recordVertices(const unsigned char* first, UINT count) const {
  // What GL reads for an attribute the declaration lacks, or for the
  // components an element lacks: (0, 0, 0, 1).
  std::vector<float> floats(std::size_t{count} * kTraceFloatsPerVertex, 0.0f);
  for (UINT v = 0; v < count; ++v) {
    float* out = floats.data() + std::size_t{v} * kTraceFloatsPerVertex;
    for (unsigned a = 0; a < kAttributeCount; ++a) out[4 * a + 3] = 1.0f;
    const unsigned char* vertex = first + std::size_t{v} * streamStride_;
    for (const VertexDeclaration::Element& e : declaration_->elements()) {
      // Copies only the components the element has, over the defaults. A two-float element for
      // attribute 1 fills floats 4 and 5 and leaves 6 and 7 as 0 and 1.
      std::memcpy(out + 4 * e.attribute, vertex + e.offset, 4 * e.components);
    }
  }
  gTrace->vertices.push_back(std::move(floats));
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  if (!begin("DrawPrimitive")) return E_FAIL;
  // State that setters accept separately is checked here as a whole. Each element must end within
  // the stride, and a locked buffer is refused because the client may still be writing to it.
  if (type != D3DPT_TRIANGLELIST || primitiveCount == 0 || pixelShader_ == nullptr ||
      declaration_ == nullptr || streamBuffer_ == nullptr || targets_[0] == nullptr ||
      streamBuffer_->locked() || !declaration_->hasPosition() ||
      declaration_->vertexEnd() > streamStride_) {
    return D3DERR_INVALIDCALL;
  }
  // Every vertex drawn lies inside the buffer.
  const std::uint64_t vertexCount = 3 * std::uint64_t{primitiveCount};
  // The end is the last vertex's start plus the bytes its elements use, so the final vertex need
  // not fill a whole stride. With offset 0, stride 24, vertexEnd 20 and one triangle from vertex
  // 0, it is 2 * 24 + 20 = 68. A non-zero primitive count keeps the subtraction above zero.
  const std::uint64_t end = std::uint64_t{streamOffset_} +
                            (startVertex + vertexCount - 1) * streamStride_ +
                            declaration_->vertexEnd();
  if (end > streamBuffer_->length()) return D3DERR_INVALIDCALL;
  if (!applyFramebuffer()) return D3DERR_INVALIDCALL;

  const GLExtFunctionTable& gl = glEntries();
  const D3DVIEWPORT9& v = viewport_;
  // The recorded viewport starts with zero size, so the first draw sets GL's whatever GL had by
  // default.
  if (v.X != applied_.viewport.X || v.Y != applied_.viewport.Y ||
      v.Width != applied_.viewport.Width || v.Height != applied_.viewport.Height) {
    // Direct3D's row Y is GL's window row Y: both keep the top row first in
    // the texture, and the vertex programs turn clip-space y over.
    glViewport(static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLsizei>(v.Width),
               static_cast<GLsizei>(v.Height));
    applied_.viewport = v;
  }
  GLProgram& vertexProgram = vertexShader_ != nullptr ? vertexShader_->program() : passthrough_;
  bindProgram(vertexProgram);
  const float scale[2] = {1.0f / static_cast<float>(v.Width), 1.0f / static_cast<float>(v.Height)};
  // Local parameters belong to the program, so the last scale is remembered in the GLProgram and
  // not in applied_. A 640 x 480 viewport gives 1/640 and 1/480. The program must already be
  // bound, because the call below acts on the bound one.
  if (vertexProgram.viewportScale[0] != scale[0] || vertexProgram.viewportScale[1] != scale[1]) {
    // program.local[0] moves pixel centres to Direct3D's integer positions.
    const float local[4] = {scale[0], scale[1], 0.0f, 0.0f};
    gl.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, local);
    vertexProgram.viewportScale[0] = scale[0];
    vertexProgram.viewportScale[1] = scale[1];
  }
  bindProgram(pixelShader_->program());
  applyTextures();
  // The base leaves out startVertex, which glDrawArrays adds itself. Draws from different places
  // in one buffer therefore keep the same attribute pointers and skip setting them again.
  const unsigned char* base = streamBuffer_->data() + streamOffset_;
  applyVertexAttributes(base);
  // The runtime's passes that read a render target read only the texel
  // each pixel writes; the barrier makes that read see the earlier draws.
  const auto barrier = textureBarrier();
  if (barrier != nullptr && samplesTarget(pixelShader_->samplerMask())) barrier();
  glDrawArrays(GL_TRIANGLES, static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
  // llvmpipe drops a draw that a later draw into the same target covers
  // unless the commands are flushed in between; the flush makes every draw
  // do its work, so that no measured pass is work that never ran.
  glFlush();
  if (tracing()) {
    // Unlike the GL pointers, the recorder takes the first vertex actually drawn, so startVertex
    // is added here. Refused draws return earlier and record no vertices.
    recordVertices(base + std::size_t{startVertex} * streamStride_,
                   static_cast<UINT>(vertexCount));
  }
  return D3D_OK;
}

// -------------------------------------------------------------- transfers

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                              IDirect3DSurface9* destination, const POINT* destPoint) {
  if (!begin("UpdateSurface")) return E_FAIL;
  SystemSurface* from = ownObject<SystemSurface>(source, this);
  TargetSurface* to = ownTarget(destination, this);
  // Null arguments end up here as well, since the ownership helpers return null for them. A locked
  // source is refused because its memory may still be changing.
  if (from == nullptr || to == nullptr || from->locked()) return D3DERR_INVALIDCALL;
  Texture& texture = to->texture();
  const RECT r = sourceRect != nullptr ? *sourceRect
                                       : RECT{0, 0, static_cast<LONG>(from->width()),
                                              static_cast<LONG>(from->height())};
  const POINT p = destPoint != nullptr ? *destPoint : POINT{0, 0};
  // Formats are compared by the address of their FormatInfo, so no conversion takes place.
  // rectInside runs before the size arithmetic and guarantees a non-empty rectangle. In a 64-wide
  // texture, a 16-wide rectangle fits at x 48 but not at 49.
  if (&from->format() != &texture.format() || !rectInside(r, from->width(), from->height()) ||
      p.x < 0 || p.y < 0 || std::int64_t{p.x} + (r.right - r.left) > texture.width() ||
      std::int64_t{p.y} + (r.bottom - r.top) > texture.height()) {
    return D3DERR_INVALIDCALL;
  }
  const FormatInfo& format = texture.format();
  bindTextureForTransfer(texture.name());
  // GL must step by the whole surface's width, not the rectangle's, or rows after the first would
  // be read from the wrong place.
  setUnpackRowLength(static_cast<GLint>(from->width()));
  // Address of the rectangle's top-left texel. For a surface 16 wide with 4-byte texels the pitch
  // is 64, so left 2, top 3 starts at byte 3 * 64 + 2 * 4 = 200.
  const unsigned char* first = from->bits() + static_cast<std::size_t>(r.top) * from->pitch() +
                               static_cast<std::size_t>(r.left) * format.texelBytes;
  glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, r.right - r.left, r.bottom - r.top, format.layout,
                  format.type, first);
  return takeGLError();
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                    IDirect3DSurface9* destination) {
  if (!begin("GetRenderTargetData")) return E_FAIL;
  TargetSurface* from = ownTarget(renderTarget, this);
  SystemSurface* to = ownObject<SystemSurface>(destination, this);
  if (from == nullptr || to == nullptr || to->locked()) return D3DERR_INVALIDCALL;
  const Texture& texture = from->texture();
  // Sizes must match exactly because the read below returns the entire level and takes no
  // rectangle; a smaller surface would be overrun.
  if (&to->format() != &texture.format() || to->width() != texture.width() ||
      to->height() != texture.height()) {
    return D3DERR_INVALIDCALL;
  }
  // The surface's rows are packed (pitch = width x texel size), so the
  // whole level comes back in one call.
  bindTextureForTransfer(texture.name());
  // Reads from the texture itself, so the surface need not be a current render target and the
  // framebuffer's attachments stay as they are. The call returns once the pixels are in host
  // memory, after earlier draws into the texture have finished.
  glGetTexImage(GL_TEXTURE_2D, 0, texture.format().layout, texture.format().type, to->bits());
  return takeGLError();
}

}  // namespace d3d9
}  // namespace kestrel_platform
