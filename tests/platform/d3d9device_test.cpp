// The Direct3D 9 stand-in on the machine's OpenGL driver: the Direct3D
// object and its devices, textures, surfaces and transfers, vertex buffers,
// declarations and shaders, drawing with Direct3D 9's conventions, the
// refusals of each call, reference counts and the call record.
#include "platform/d3d9/d3d9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3dx9.h"
#include "platform/gl/egldisplay.h"

namespace {

using kestrel_platform::D3D9AdapterSettings;
using kestrel_platform::D3D9Trace;

// A deleter that gives back one COM reference. std::unique_ptr does not call its deleter for a
// null pointer, so an empty Ref does nothing when it goes out of scope.
struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
// A Ref adopts the reference it is built from and does not add one, so it must be given a pointer
// whose reference the caller owns. Its own release() hands the pointer back without touching the
// count; that is why some tests write x.release()->Release() to read the count that results.
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// Floats per texel. Every format other than the one- and two-channel float formats counts as 4, so
// the answer is meaningful just for the three float formats the tests pass in.
unsigned componentsOf(D3DFORMAT format) {
  return format == D3DFMT_R32F ? 1 : format == D3DFMT_G32R32F ? 2 : 4;
}

// One window serves every device in the program. The static's initialiser runs on the first call
// alone, so the window class is registered once and later calls return the same handle. The 512 x
// 512 client size is what a device with no back buffer size of its own is expected to take.
HWND testWindow() {
  static const HWND window = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Kestrel D3D9 Device Test";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, windowClass.lpszClassName, "D3D9 Test", WS_POPUP, 0, 0, 512, 512,
                           nullptr, nullptr, windowClass.hInstance, nullptr);
  }();
  return window;
}

// A width and height of 0 leave the back buffer size to CreateDevice. The members not set here
// stay zero through the {} initialiser, among them the back buffer count and format, which one
// test expects to see filled in afterwards.
D3DPRESENT_PARAMETERS presentParameters(UINT width = 0, UINT height = 0) {
  D3DPRESENT_PARAMETERS parameters{};
  parameters.BackBufferWidth = width;
  parameters.BackBufferHeight = height;
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  return parameters;
}

// Checks with EXPECT because a function that returns a value cannot use gtest's ASSERT macros.
// After a failure the result may be an empty Ref, so a caller that goes on to use the device tests
// it first. The filled-in parameters are dropped with the local copy.
Ref<IDirect3DDevice9> makeDevice(IDirect3D9* direct3d, UINT width = 0, UINT height = 0) {
  D3DPRESENT_PARAMETERS parameters = presentParameters(width, height);
  IDirect3DDevice9* device = nullptr;
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, testWindow(),
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
            D3D_OK);
  return Ref<IDirect3DDevice9>(device);
}

// Turns shader assembly into the DWORD stream that CreatePixelShader and CreateVertexShader take.
// A text that does not assemble fails the test with the assembler's message and, when no shader
// buffer comes back, gives an empty vector.
std::vector<DWORD> assemble(const std::string& text) {
  LPD3DXBUFFER shader = nullptr;
  LPD3DXBUFFER errors = nullptr;
  const HRESULT result = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr,
                                            nullptr, 0, &shader, &errors);
  EXPECT_EQ(result, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer())
                                       : "");
  std::vector<DWORD> words;
  if (shader != nullptr) {
    // The buffer's size is in bytes, so it is divided by 4 to count words. The words are copied
    // out because the buffer's memory goes away with its Release.
    words.resize(shader->GetBufferSize() / sizeof(DWORD));
    std::memcpy(words.data(), shader->GetBufferPointer(), words.size() * sizeof(DWORD));
    shader->Release();
  }
  // Released apart from the shader, since either buffer can be present without the other.
  if (errors != nullptr) errors->Release();
  return words;
}

// The back end's passthrough shaders and its vertex layout.
const char kPassthroughVertexShader[] =
    "vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
    "dcl_texcoord3 v4\ndcl_texcoord4 v5\ndcl_texcoord5 v6\ndcl_texcoord6 v7\ndcl_texcoord7 v8\n"
    "mov oPos, v0\nmov oT0, v1\nmov oT1, v2\nmov oT2, v3\nmov oT3, v4\nmov oT4, v5\n"
    "mov oT5, v6\nmov oT6, v7\nmov oT7, v8\n";
// Reads sampler 0 at the first two components of texture coordinate 0 and writes the texel
// unchanged, so a draw with it shows exactly which texel each pixel sampled.
const char kCopyPixelShader[] = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";

// The layout mirrors Vertex member by member: the position at byte 0 and texture coordinate i at
// 16 + 16 i, so number 7 starts at 128 and ends at 144, the size of a Vertex. A change to either
// must be made in both, because vertices are copied into the buffer as raw bytes.
const D3DVERTEXELEMENT9 kLayout[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {0, 48, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
    {0, 64, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
    {0, 80, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 4},
    {0, 96, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 5},
    {0, 112, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 6},
    {0, 128, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 7},
    D3DDECL_END(),
};

// Copied byte for byte into the vertex buffer, so member order and size are part of the format
// that kLayout describes.
struct Vertex {
  float position[4];
  // Eight sets of four floats. coveringTriangle fills set 0 and leaves the other seven at zero.
  float texcoords[8][4];
};
// 4 position floats and 8 x 4 texture coordinate floats make 36 floats of 4 bytes. Padding or a
// new member would shift what the declaration reads, and this stops the build first.
static_assert(sizeof(Vertex) == 144, "the back end's vertex");
using Triangle = std::array<Vertex, 3>;
// Room for 9216 / 144 = 64 vertices, numbered 0 to 63, which is 21 whole triangles and one vertex
// over. The range cases of the DrawPrimitive test are worked out from this number.
constexpr UINT kVertexBufferBytes = 9216;

// The back end's covering triangle, with texture coordinate 0 running over
// the texel rectangle [x0, x1) x [y0, y1) of a W x H texture as Direct3D's
// pixel centres need it (a twentieth of a texel inside each texel).
Triangle coveringTriangle(float W, float H, float x0, float x1, float y0, float y1) {
  // Start and span are in normalised coordinates, where 1 is the whole texture. With W = 16, x0 =
  // 3 and x1 = 11, startU is 0.1875 and spanU is 0.5.
  const float startU = x0 / W, startV = y0 / H, spanU = (x1 - x0) / W, spanV = (y1 - y0) / H;
  // The far vertices lie twice as far out as the viewport's edge, so they carry twice the span. In
  // the example the right vertex gets 1.1875, and halfway along, at the viewport's right edge,
  // interpolation gives 0.6875 = 11 / 16, which is x1.
  const float u[3] = {startU, 2 * spanU + startU, startU};
  const float v[3] = {startV, startV, 2 * spanV + startV};
  // Clip space runs from -1 to 1, so this one triangle covers the whole viewport, and clipping
  // removes the rest without a diagonal seam. The vertices run clockwise on the screen; the
  // reverse order is culled.
  const float positions[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
  Triangle triangle{};
  for (int j = 0; j < 3; ++j) {
    Vertex& vertex = triangle[j];
    vertex.position[0] = positions[j][0];
    vertex.position[1] = positions[j][1];
    // A depth in the middle of the 0 to 1 range and a w of 1, so the position is not scaled and
    // the texture coordinates interpolate linearly.
    vertex.position[2] = 0.5f;
    vertex.position[3] = 1;
    // Direct3D 9 puts pixel centres on whole coordinates, so without the shift pixel i would
    // sample exactly on the edge between two texels and rounding would pick one. The shift of 0.05
    // texel settles it: in a texture 16 wide, pixel 0 samples at 0.05 / 16. A texture one texel
    // wide has no neighbour to be confused with and gets no shift.
    vertex.texcoords[0][0] = u[j] + (W > 1 ? 0.05f / W : 0);
    vertex.texcoords[0][1] = v[j] + (H > 1 ? 0.05f / H : 0);
    vertex.texcoords[0][2] = 0.5f;
    vertex.texcoords[0][3] = 1;
  }
  return triangle;
}

// Gives each test a fresh Direct3D object and device, and helpers that create resources and move
// texels in and out. Helpers that return a value report failures with EXPECT, and the void ones
// use ASSERT, which leaves the helper but not the test that called it.
class D3D9DeviceTest : public ::testing::Test {
 protected:
  // The display is checked first so that a machine without one fails with the reason EGL gave,
  // rather than at the first Direct3D call that happens to need it.
  void SetUp() override {
    ASSERT_TRUE(kestrel_platform::hasGLDisplay()) << kestrel_platform::eglFailureReason();
    direct3d_.reset(Direct3DCreate9(D3D_SDK_VERSION));
    ASSERT_NE(direct3d_, nullptr);
    device_ = makeDevice(direct3d_.get());
    ASSERT_NE(device_, nullptr);
  }

  // Makes a one-level float render target, on the fixture's device unless another is named. The
  // result owns the single reference CreateTexture hands out.
  Ref<IDirect3DTexture9> texture(UINT width, UINT height, D3DFORMAT format,
                                 IDirect3DDevice9* device = nullptr) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ((device ? device : device_.get())
                  ->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                  D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    return Ref<IDirect3DTexture9>(texture);
  }

  // GetSurfaceLevel adds a reference, and the returned Ref gives it back. In a call such as
  // f(surfaceOf(t).get()) the temporary lives until the end of the full expression, so the pointer
  // is good for that call; code that needs the surface longer must keep the Ref.
  static Ref<IDirect3DSurface9> surfaceOf(IDirect3DTexture9* texture) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    return Ref<IDirect3DSurface9>(surface);
  }

  // A surface in system memory, the kind that can be locked. Texels go through one of these on the
  // way to and from a render target, which itself refuses LockRect.
  Ref<IDirect3DSurface9> systemSurface(UINT width, UINT height, D3DFORMAT format,
                                       IDirect3DDevice9* device = nullptr) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ((device ? device : device_.get())
                  ->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM,
                                                &surface, nullptr),
              D3D_OK);
    return Ref<IDirect3DSurface9>(surface);
  }

  // Writes `texels` (rows top first, packed) into the whole texture.
  void upload(IDirect3DTexture9* texture, UINT width, UINT height, D3DFORMAT format,
              const std::vector<float>& texels) {
    // The texels go into a locked system surface and from there into the texture through
    // UpdateSurface. The surface has the texture's exact size and format, so null for the
    // rectangle and the point means the whole of it at (0, 0).
    Ref<IDirect3DSurface9> system = systemSurface(width, height, format);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(system->LockRect(&locked, nullptr, 0), D3D_OK);
    // One copy for all rows relies on rows lying end to end with no padding; download checks that
    // pitch. The vector must hold width x height x components floats and no more, since its own
    // size decides how much is written.
    std::memcpy(locked.pBits, texels.data(), texels.size() * sizeof(float));
    // The surface has to be unlocked before the transfer, as UpdateSurface refuses a locked
    // source.
    ASSERT_EQ(system->UnlockRect(), D3D_OK);
    ASSERT_EQ(device_->UpdateSurface(system.get(), nullptr, surfaceOf(texture).get(), nullptr),
              D3D_OK);
  }

  // The reverse of upload: the render target is read into a system surface of the same size and
  // format, and the locked memory is copied out. The result is packed with the top row first, so
  // component k of texel (x, y) is at (y * width + x) * components + k.
  std::vector<float> download(IDirect3DTexture9* texture, UINT width, UINT height,
                              D3DFORMAT format) {
    Ref<IDirect3DSurface9> system = systemSurface(width, height, format);
    EXPECT_EQ(device_->GetRenderTargetData(surfaceOf(texture).get(), system.get()), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(system->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<float> texels(std::size_t{width} * height * componentsOf(format));
    // The single memcpy below is right only if a row takes width x components x 4 bytes, for
    // example 7 x 2 x 4 = 56 for seven G32R32F texels.
    EXPECT_EQ(static_cast<std::size_t>(locked.Pitch), width * componentsOf(format) * 4);
    std::memcpy(texels.data(), locked.pBits, texels.size() * sizeof(float));
    EXPECT_EQ(system->UnlockRect(), D3D_OK);
    return texels;
  }

  // Assembles the text and creates the shader from it in one step. A failure prints the text, so
  // the test output shows which program was refused.
  Ref<IDirect3DPixelShader9> pixelShader(const std::string& text) {
    const std::vector<DWORD> words = assemble(text);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(words.data(), &shader), D3D_OK) << text;
    return Ref<IDirect3DPixelShader9>(shader);
  }

  // The same two steps for a vertex shader; the words must come from a vertex profile, as an
  // encoding of the other kind is refused.
  Ref<IDirect3DVertexShader9> vertexShader(const std::string& text) {
    const std::vector<DWORD> words = assemble(text);
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(words.data(), &shader), D3D_OK) << text;
    return Ref<IDirect3DVertexShader9>(shader);
  }

  // Declared before the device, so it is destroyed after it: members go in reverse order. The
  // members of a derived fixture go before both.
  Ref<IDirect3D9> direct3d_;
  Ref<IDirect3DDevice9> device_;
};

// A device set up as the back end sets it up: the vertex buffer, the
// declaration, depth testing off and the copy pixel shader bound.
class D3D9DrawTest : public D3D9DeviceTest {
 protected:
  // Runs after the base fixture has made the device. No vertex shader is bound here, so a test
  // that sets none draws through the fixed-function path, which is expected to pass clip-space
  // positions through just as the passthrough shader does.
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    IDirect3DVertexBuffer9* buffer = nullptr;
    // The format argument is 0 because the vertices are described by a declaration and not by a
    // fixed vertex format code, which the device refuses.
    ASSERT_EQ(device_->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                          0, D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    buffer_.reset(buffer);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(kLayout, &declaration), D3D_OK);
    declaration_.reset(declaration);
    // With the depth test off a draw replaces what its pixels held whatever was drawn before, so
    // tests can draw several times at the same depth of 0.5.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, 0), D3D_OK);
    // The fixture keeps its own reference so that a test can bind another shader and later come
    // back to this one.
    copy_ = pixelShader(kCopyPixelShader);
    ASSERT_EQ(device_->SetPixelShader(copy_.get()), D3D_OK);
  }

  // Puts one triangle at the start of the buffer and makes the buffer and declaration current.
  // Both are bound again each time, so a test that changed either gets the normal state back with
  // its next draw.
  void writeVertices(const Triangle& triangle) {
    void* data = nullptr;
    // An offset and size of 0 lock the whole buffer. The discard flag gives up the old contents,
    // so nothing may be assumed about vertices 3 and up after this.
    ASSERT_EQ(buffer_->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(data, triangle.data(), sizeof(Vertex) * 3);
    ASSERT_EQ(buffer_->Unlock(), D3D_OK);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration_.get()), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer_.get(), 0, sizeof(Vertex)), D3D_OK);
  }

  // Draws one triangle with whatever target, viewport, shaders, textures and sampler states are
  // current; the caller sets those first. The buffer is unlocked before the draw, since a draw
  // from a locked one is refused.
  void draw(const Triangle& triangle) {
    writeVertices(triangle);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
  }

  // A width x height RGBA32F render target holding `fill` everywhere.
  Ref<IDirect3DTexture9> target(UINT width, UINT height, float fill = -1.0f) {
    // The default fill of -1 is a value the copied test textures do not hold, so a pixel the draw
    // missed or should not have touched can be told from one it wrote.
    Ref<IDirect3DTexture9> t = texture(width, height, D3DFMT_A32B32G32R32F);
    upload(t.get(), width, height, D3DFMT_A32B32G32R32F,
           std::vector<float>(std::size_t{width} * height * 4, fill));
    return t;
  }

  // Setting target 0 also resets the viewport to the whole target, so a test that wants a smaller
  // viewport must call setViewport after this. The surface reference taken here ends with the
  // statement; from then on the binding alone keeps the surface in use.
  void setTarget(DWORD index, IDirect3DTexture9* texture) {
    ASSERT_EQ(device_->SetRenderTarget(index, surfaceOf(texture).get()), D3D_OK);
  }

  // The rectangle must be non-empty and lie inside render target 0. The depth range is left at the
  // full 0 to 1.
  void setViewport(DWORD x, DWORD y, DWORD width, DWORD height) {
    const D3DVIEWPORT9 viewport{x, y, width, height, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
  }

  Ref<IDirect3DVertexBuffer9> buffer_;
  Ref<IDirect3DVertexDeclaration9> declaration_;
  Ref<IDirect3DPixelShader9> copy_;
};

// ------------------------------------------------------------- Direct3D 9

TEST(D3D9CreateTest, OnlyTheSDKVersionMakesAnObject) {
  // 31 and 33 are the neighbours of D3D_SDK_VERSION, which is 32, so a check for "at least" or "at
  // most" would be caught as well as no check at all.
  for (UINT version : {0u, 31u, 33u, 0xFFFFFFFFu}) EXPECT_EQ(Direct3DCreate9(version), nullptr);
  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(direct3d, nullptr);
  // A raw pointer is used here so that each count can be read. Creation gives 1, AddRef makes it
  // 2, and the two releases return 1 and then 0, after which the object must not be used.
  EXPECT_EQ(direct3d->AddRef(), 2u);
  EXPECT_EQ(direct3d->Release(), 1u);
  EXPECT_EQ(direct3d->Release(), 0u);
}

TEST(D3D9CreateTest, CheckDeviceFormatOffersTheFloatRenderTargetsNotRefused) {
  ASSERT_TRUE(kestrel_platform::hasGLDisplay());
  D3D9AdapterSettings settings;
  // One of the three float formats is refused, so the second object has to differ from the first
  // in exactly one row of the table.
  settings.refusedFormats = {D3DFMT_G32R32F};
  Ref<IDirect3D9> plain(Direct3DCreate9(D3D_SDK_VERSION));
  Ref<IDirect3D9> refusing(kestrel_platform::Direct3DCreate9WithSettings(D3D_SDK_VERSION,
                                                                          settings));
  // The rows after the three float formats each change one argument of the first row. A valid
  // value that is not offered, such as the reference device or an 8-bit format, answers
  // D3DERR_NOTAVAILABLE; a value outside the enumeration, or adapter 1, answers
  // D3DERR_INVALIDCALL.
  const struct {
    UINT adapter;
    D3DDEVTYPE type;
    D3DFORMAT display;
    DWORD usage;
    D3DRESOURCETYPE resource;
    D3DFORMAT format;
    HRESULT plain;
    HRESULT refusing;
  } cases[] = {
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F,
       D3D_OK, D3D_OK},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
       D3DFMT_G32R32F, D3D_OK, D3DERR_NOTAVAILABLE},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
       D3DFMT_A32B32G32R32F, D3D_OK, D3D_OK},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
       D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3DERR_NOTAVAILABLE,
       D3DERR_NOTAVAILABLE},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_R32F,
       D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
      {0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F,
       D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
      {1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F,
       D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
      {0, D3DDEVTYPE(7), D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F,
       D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
      {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRESOURCETYPE(99),
       D3DFMT_R32F, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
  };
  // Both objects get the same arguments, so a difference between the two answers can come from the
  // settings alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << " type " << c.type << " usage "
                                    << c.usage << " resource " << c.resource << " format "
                                    << c.format);
    EXPECT_EQ(plain->CheckDeviceFormat(c.adapter, c.type, c.display, c.usage, c.resource,
                                       c.format),
              c.plain);
    EXPECT_EQ(refusing->CheckDeviceFormat(c.adapter, c.type, c.display, c.usage, c.resource,
                                          c.format),
              c.refusing);
  }
}

TEST(D3D9CreateTest, CreateDeviceRefusesWhatItCannotMake) {
  Ref<IDirect3D9> direct3d(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS parameters = presentParameters();
  // 2^20 = 1048576 pixels wide. The back buffer is held to the largest texture size, so the width
  // alone makes CreateDevice refuse; the height of 16 is harmless.
  D3DPRESENT_PARAMETERS tooWide = presentParameters(1u << 20, 16);
  const struct {
    const char* name;
    UINT adapter;
    D3DDEVTYPE type;
    HWND window;
    D3DPRESENT_PARAMETERS* parameters;
    HRESULT expected;
  } cases[] = {
      {"adapter 1", 1, D3DDEVTYPE_HAL, testWindow(), &parameters, D3DERR_INVALIDCALL},
      {"no window", 0, D3DDEVTYPE_HAL, nullptr, &parameters, D3DERR_INVALIDCALL},
      {"no parameters", 0, D3DDEVTYPE_HAL, testWindow(), nullptr, D3DERR_INVALIDCALL},
      {"reference device", 0, D3DDEVTYPE_REF, testWindow(), &parameters, D3DERR_NOTAVAILABLE},
      {"back buffer wider than a texture", 0, D3DDEVTYPE_HAL, testWindow(), &tooWide,
       D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    // Starts as a non-null pointer that is not a device and is not dereferenced. Only a call that
    // clears its output on failure can leave it null for the check below.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&parameters);
    EXPECT_EQ(direct3d->CreateDevice(c.adapter, c.type, c.window,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, c.parameters, &device),
              c.expected)
        << c.name;
    EXPECT_EQ(device, nullptr) << c.name;
  }
  // With nowhere to store the device the call must be refused, even though every other argument is
  // good.
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, testWindow(), 0, &parameters, nullptr),
            D3DERR_INVALIDCALL);
}

TEST_F(D3D9DeviceTest, ParametersComeBackWithTheBackBufferChosen) {
  // The default back buffer is the back end's 512 x 512 window, and the
  // first viewport covers exactly it.
  D3DPRESENT_PARAMETERS parameters = presentParameters();
  IDirect3DDevice9* device = nullptr;
  // Calls CreateDevice directly and not through makeDevice, because the test needs the parameter
  // block that the call writes back.
  ASSERT_EQ(direct3d_->CreateDevice(0, D3DDEVTYPE_HAL, testWindow(),
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
            D3D_OK);
  Ref<IDirect3DDevice9> owned(device);
  // The block went in with zeros for the size, count and format, so each of these four values was
  // chosen by the call.
  EXPECT_EQ(parameters.BackBufferWidth, 512u);
  EXPECT_EQ(parameters.BackBufferHeight, 512u);
  EXPECT_EQ(parameters.BackBufferCount, 1u);
  EXPECT_EQ(parameters.BackBufferFormat, D3DFMT_X8R8G8B8);
  // 512 fits the back buffer exactly and 513 is one too many, so the pair pins the limit from both
  // sides. No render target has been set yet, so the back buffer is what the viewport is measured
  // against.
  for (auto [size, fits] : {std::pair<UINT, bool>{512, true}, {513, false}}) {
    const D3DVIEWPORT9 viewport{0, 0, size, size, 0, 1};
    EXPECT_EQ(device->SetViewport(&viewport), fits ? D3D_OK : D3DERR_INVALIDCALL) << size;
  }
  // A size given in the parameters wins over the window's 512 x 512: 64 x 32 is accepted in full,
  // and one more row is not.
  Ref<IDirect3DDevice9> small = makeDevice(direct3d_.get(), 64, 32);
  const D3DVIEWPORT9 fits{0, 0, 64, 32, 0, 1};
  const D3DVIEWPORT9 tooHigh{0, 0, 64, 33, 0, 1};
  EXPECT_EQ(small->SetViewport(&fits), D3D_OK);
  EXPECT_EQ(small->SetViewport(&tooHigh), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DeviceTest, CapabilitiesDescribeAPixelShader3AdapterOverTheDriver) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  GLint maxTextureSize = 0;
  GLint drawBuffers = 0;
  // The expected limits are read from the driver, so the test holds on any machine. The queries
  // need a current OpenGL context, which must be the device's, since the test makes none of its
  // own.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
  // The high word marks the kind of shader and the low word holds the major and minor version in a
  // byte each: 0x0101 is vertex shader 1.1 and 0x0300 is pixel shader 3.0.
  EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0101u);
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0300u);
  EXPECT_EQ(caps.MaxTextureWidth, static_cast<DWORD>(maxTextureSize));
  EXPECT_EQ(caps.MaxTextureHeight, static_cast<DWORD>(maxTextureSize));
  // Direct3D 9 has at most four render targets, so a driver with 8 draw buffers still reports 4,
  // while one with 2 reports 2.
  EXPECT_EQ(caps.NumSimultaneousRTs, static_cast<DWORD>(std::min(4, drawBuffers)));
  EXPECT_EQ(caps.PS20Caps.Caps, D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_NODEPENDENTREADLIMIT);
  EXPECT_EQ(caps.PS20Caps.DynamicFlowControlDepth, 0);
  EXPECT_EQ(caps.PS20Caps.NumTemps, 32);
  EXPECT_EQ(caps.PS20Caps.StaticFlowControlDepth, 0);
  EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 512);
  EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 512u);
  EXPECT_EQ(device_->GetDeviceCaps(nullptr), D3DERR_INVALIDCALL);

  D3DDISPLAYMODE mode{};
  // The mode is a fixed 1024 x 768 and does not follow the window's size. Index 0 is the one swap
  // chain, so index 1 is refused.
  ASSERT_EQ(device_->GetDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(mode.Width, 1024u);
  EXPECT_EQ(mode.Height, 768u);
  EXPECT_EQ(device_->GetDisplayMode(1, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetDisplayMode(0, nullptr), D3DERR_INVALIDCALL);

  // GetDirect3D hands out the device's own object with a reference.
  IDirect3D9* direct3d = nullptr;
  ASSERT_EQ(device_->GetDirect3D(&direct3d), D3D_OK);
  EXPECT_EQ(direct3d, direct3d_.get());
  // One reference is left, the fixture's own. The device therefore adds nothing to the count that
  // callers see.
  EXPECT_EQ(direct3d->Release(), 1u);
}

TEST_F(D3D9DeviceTest, AdjustedCapabilitiesAreReportedAndKept) {
  D3D9AdapterSettings settings;
  // The hook edits the capabilities after they have been filled in. Members it leaves alone keep
  // their values, which the check of NumInstructionSlots, still 512, shows.
  settings.adjustCaps = [](D3DCAPS9& caps) {
    caps.NumSimultaneousRTs = 1;
    caps.PS20Caps.NumTemps = 22;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 64;
    caps.MaxPixelShader30InstructionSlots = 0;
  };
  Ref<IDirect3D9> direct3d(
      kestrel_platform::Direct3DCreate9WithSettings(D3D_SDK_VERSION, settings));
  // The size is given because the largest texture is now 64 wide and a back buffer may not exceed
  // it; the window's 512 x 512 would be refused.
  Ref<IDirect3DDevice9> device = makeDevice(direct3d.get(), 64, 64);
  ASSERT_NE(device, nullptr);
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.NumSimultaneousRTs, 1u);
  EXPECT_EQ(caps.PS20Caps.NumTemps, 22);
  EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 512);
  EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 0u);
  EXPECT_EQ(caps.MaxTextureWidth, 64u);
  // The device keeps to what it reports.
  IDirect3DTexture9* texture = nullptr;
  // 65 is one past the adjusted limit, though the driver underneath could hold such a texture.
  EXPECT_EQ(device->CreateTexture(65, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT,
                                  &texture, nullptr),
            D3DERR_INVALIDCALL);
  // The local pointer named texture hides the fixture's method, hence this->. The device has to be
  // passed too, or the texture would belong to the fixture's device and be refused as a target
  // here.
  Ref<IDirect3DTexture9> second = this->texture(64, 64, D3DFMT_R32F, device.get());
  // With one simultaneous target the valid indices stop at 0. The same surface is then accepted at
  // index 0, so the index was the reason for the refusal.
  EXPECT_EQ(device->SetRenderTarget(1, surfaceOf(second.get()).get()), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, surfaceOf(second.get()).get()), D3D_OK);
}

// --------------------------------------------------------------- textures

TEST_F(D3D9DeviceTest, CreateTextureTakesFloatRenderTargetsOnly) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  // The size limit comes from the device, so max is accepted and max + 1 refused on any driver.
  // The accepted case is a single row high, which keeps the allocation small.
  const UINT max = caps.MaxTextureWidth;
  HANDLE shared = nullptr;
  // Three sizes and formats that work, then rows that each spoil one thing: a zero or oversized
  // side, more than one level, a usage other than render target alone, a format that is not float,
  // another pool, or a shared handle. A level count of 0 is accepted like 1.
  const struct {
    UINT width, height, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HANDLE* shared;
    HRESULT expected;
  } cases[] = {
      {1, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr, D3D_OK},
      {3, 5, 0, D3DUSAGE_RENDERTARGET, D3DFMT_G32R32F, D3DPOOL_DEFAULT, nullptr, D3D_OK},
      {max, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, nullptr, D3D_OK},
      {0, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL},
      {1, 0, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL},
      {max + 1, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr,
       D3DERR_INVALIDCALL},
      {1, max + 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr,
       D3DERR_INVALIDCALL},
      {4, 4, 2, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL},
      {4, 4, 1, 0, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL},
      {4, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC, D3DFMT_R32F, D3DPOOL_DEFAULT, nullptr,
       D3DERR_INVALIDCALL},
      {4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr,
       D3DERR_INVALIDCALL},
      {4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_MANAGED, nullptr, D3DERR_INVALIDCALL},
      {4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_SYSTEMMEM, nullptr,
       D3DERR_INVALIDCALL},
      {4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &shared, D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " levels " << c.levels
                                    << " usage " << c.usage << " format " << c.format << " pool "
                                    << c.pool);
    // A non-null starting value, not dereferenced, so that a refused call has to clear it for the
    // next check to hold.
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(&shared);
    EXPECT_EQ(device_->CreateTexture(c.width, c.height, c.levels, c.usage, c.format, c.pool,
                                     &texture, c.shared),
              c.expected);
    // The pointer is non-null exactly when the call succeeded, so a caller may test either one.
    EXPECT_EQ(texture != nullptr, c.expected == D3D_OK);
    if (texture != nullptr) texture->Release();
  }
  EXPECT_EQ(device_->CreateTexture(1, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT,
                                   nullptr, nullptr),
            D3DERR_INVALIDCALL);
}

TEST_F(D3D9DeviceTest, ATextureTheDriverCannotHoldIsOutOfVideoMemory) {
  // glGetString can return null, for instance without a current context, and strstr must not be
  // given null, so the pointer is tested first.
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // llvmpipe refuses textures over 1 GiB at once; another driver might try
  // to find 4 GiB.
  if (renderer == nullptr || std::strstr(renderer, "llvmpipe") == nullptr) {
    GTEST_SKIP() << "the driver is not llvmpipe";
  }
  D3DCAPS9 caps{};
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  // Makes sure the size is within the reported limit. Otherwise the call would be refused as
  // invalid and the memory path would not be reached.
  ASSERT_GE(caps.MaxTextureWidth, 16384u);
  // 16384 x 16384 texels of 16 bytes are 4 GiB. The pointer starts at a non-null value so that the
  // later check shows it was cleared.
  IDirect3DTexture9* huge = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(device_->CreateTexture(16384, 16384, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F,
                                   D3DPOOL_DEFAULT, &huge, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(huge, nullptr);
  // The device goes on working.
  Ref<IDirect3DTexture9> small = texture(2, 2, D3DFMT_R32F);
  // A new texture reads as zeros, so this shows that creation, clearing and reading back all still
  // work after the failed allocation.
  EXPECT_EQ(download(small.get(), 2, 2, D3DFMT_R32F), std::vector<float>(4, 0.0f));
}

TEST_F(D3D9DeviceTest, TexturesStartAsZerosAndRoundTripExactly) {
  for (D3DFORMAT format : {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F}) {
    SCOPED_TRACE(format);
    // Odd and unequal sides, neither a power of two, so swapped dimensions, padded rows or
    // rounded-up sizes would disturb the comparison.
    const UINT width = 7, height = 5;
    Ref<IDirect3DTexture9> t = texture(width, height, format);
    const std::size_t count = std::size_t{width} * height * componentsOf(format);
    // Read before anything is written: a new texture must not expose old memory.
    EXPECT_EQ(download(t.get(), width, height, format), std::vector<float>(count, 0.0f));
    std::vector<float> values(count);
    // Large negative values, different for each component: the first is -3.25e20 and the fifth
    // -6.5e19. A format that clamps to 0 to 1 or keeps fewer bits would change them, and the
    // comparison below is exact.
    for (std::size_t i = 0; i < count; ++i) values[i] = 1e-20f * i - 3.25e20f / (i + 1);
    upload(t.get(), width, height, format, values);
    EXPECT_EQ(download(t.get(), width, height, format), values);
  }
}

TEST_F(D3D9DeviceTest, UpdateSurfaceCopiesARectangleToAPoint) {
  const D3DFORMAT format = D3DFMT_G32R32F;
  Ref<IDirect3DTexture9> t = texture(6, 4, format);
  Ref<IDirect3DSurface9> system = systemSurface(5, 5, format);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(system->LockRect(&locked, nullptr, 0), D3D_OK);
  // Each texel of the source holds its own column and row, so the result tells where every texel
  // came from. The index assumes packed rows of 5 texels with 2 floats each.
  float* texels = static_cast<float*>(locked.pBits);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      texels[(y * 5 + x) * 2] = static_cast<float>(x);
      texels[(y * 5 + x) * 2 + 1] = static_cast<float>(y);
    }
  }
  ASSERT_EQ(system->UnlockRect(), D3D_OK);
  // Source texels (1..3, 2..4) go to (3..5, 1..3).
  const RECT rect{1, 2, 4, 5};
  // The right and bottom edges of a RECT are not included, so it covers 4 - 1 = 3 columns and 5 -
  // 2 = 3 rows. Placed at (3, 1) in the 6 x 4 texture they end exactly at its last column and last
  // row.
  const POINT point{3, 1};
  ASSERT_EQ(device_->UpdateSurface(system.get(), &rect, surfaceOf(t.get()).get(), &point), D3D_OK);
  const std::vector<float> result = download(t.get(), 6, 4, format);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      // The block reaches both far edges, so two comparisons describe it. Target (3, 1) must hold
      // source texel (1, 2), which is where x - 2 and y + 1 come from; the texels outside still
      // hold the zeros they were created with.
      const bool inside = x >= 3 && y >= 1;
      EXPECT_EQ(result[(y * 6 + x) * 2], inside ? x - 2 : 0) << x << ", " << y;
      EXPECT_EQ(result[(y * 6 + x) * 2 + 1], inside ? y + 1 : 0) << x << ", " << y;
    }
  }
}

TEST_F(D3D9DeviceTest, TransfersRefuseMismatchedOrLockedSurfaces) {
  Ref<IDirect3DTexture9> t = texture(4, 4, D3DFMT_R32F);
  Ref<IDirect3DSurface9> target = surfaceOf(t.get());
  Ref<IDirect3DSurface9> system = systemSurface(4, 4, D3DFMT_R32F);
  Ref<IDirect3DSurface9> locked = systemSurface(4, 4, D3DFMT_R32F);
  Ref<IDirect3DSurface9> otherFormat = systemSurface(4, 4, D3DFMT_G32R32F);
  Ref<IDirect3DSurface9> smaller = systemSurface(4, 3, D3DFMT_R32F);
  Ref<IDirect3DSurface9> larger = systemSurface(5, 4, D3DFMT_R32F);
  D3DLOCKED_RECT lock{};
  // Stays locked through both tables, once as the source of an update and once as the destination
  // of a read, and is unlocked at the end.
  ASSERT_EQ(locked->LockRect(&lock, nullptr, 0), D3D_OK);
  // Fits the 5 x 4 source it is used with but is one column wider than the 4 x 4 target.
  const RECT outside{0, 0, 5, 4};
  const RECT inverted{2, 0, 1, 4};
  const RECT inside{0, 0, 2, 2};
  const POINT fits{2, 2};
  // The 2 x 2 rectangle placed here would end at column 3 + 2 = 5 of 4. At (2, 2) it ends at 4,
  // which just fits.
  const POINT past{3, 2};
  const POINT negative{-1, 0};
  // An update needs the same format, an unlocked system surface as source and a render target as
  // destination. The source may be smaller than the target, since it then covers a part of it, but
  // not larger.
  const struct {
    const char* name;
    IDirect3DSurface9* source;
    const RECT* rect;
    IDirect3DSurface9* destination;
    const POINT* point;
    HRESULT expected;
  } updates[] = {
      {"whole", system.get(), nullptr, target.get(), nullptr, D3D_OK},
      {"a rectangle to a point", system.get(), &inside, target.get(), &fits, D3D_OK},
      {"a smaller surface", smaller.get(), nullptr, target.get(), nullptr, D3D_OK},
      {"a larger surface", larger.get(), nullptr, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"rectangle outside", larger.get(), &outside, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"inverted rectangle", system.get(), &inverted, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"point past the edge", system.get(), &inside, target.get(), &past, D3DERR_INVALIDCALL},
      {"negative point", system.get(), &inside, target.get(), &negative, D3DERR_INVALIDCALL},
      {"other format", otherFormat.get(), nullptr, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"locked source", locked.get(), nullptr, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"target as source", target.get(), nullptr, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"system as destination", system.get(), nullptr, system.get(), nullptr,
       D3DERR_INVALIDCALL},
      {"no source", nullptr, nullptr, target.get(), nullptr, D3DERR_INVALIDCALL},
      {"no destination", system.get(), nullptr, nullptr, nullptr, D3DERR_INVALIDCALL},
  };
  for (const auto& c : updates) {
    EXPECT_EQ(device_->UpdateSurface(c.source, c.rect, c.destination, c.point), c.expected)
        << c.name;
  }
  // Reading back is stricter than updating: the sizes must be equal, so the smaller surface that
  // was fine as a source is refused as a destination here.
  const struct {
    const char* name;
    IDirect3DSurface9* target;
    IDirect3DSurface9* destination;
    HRESULT expected;
  } reads[] = {
      {"same size and format", target.get(), system.get(), D3D_OK},
      {"smaller", target.get(), smaller.get(), D3DERR_INVALIDCALL},
      {"larger", target.get(), larger.get(), D3DERR_INVALIDCALL},
      {"other format", target.get(), otherFormat.get(), D3DERR_INVALIDCALL},
      {"locked destination", target.get(), locked.get(), D3DERR_INVALIDCALL},
      {"system as source", system.get(), system.get(), D3DERR_INVALIDCALL},
      {"target as destination", target.get(), target.get(), D3DERR_INVALIDCALL},
      {"no source", nullptr, system.get(), D3DERR_INVALIDCALL},
      {"no destination", target.get(), nullptr, D3DERR_INVALIDCALL},
  };
  for (const auto& c : reads) {
    EXPECT_EQ(device_->GetRenderTargetData(c.target, c.destination), c.expected) << c.name;
  }
  // Succeeds only if the surface is still locked, so the refused transfers must have left its lock
  // alone.
  EXPECT_EQ(locked->UnlockRect(), D3D_OK);
}

TEST_F(D3D9DeviceTest, LockRectKeepsInsideTheSurface) {
  Ref<IDirect3DSurface9> system = systemSurface(4, 3, D3DFMT_A32B32G32R32F);
  // Rectangles are refused for a negative edge, for reaching past 4 columns or 3 rows, and for
  // being empty or inverted, as (2, 0, 2, 1) and (3, 0, 2, 1) are. The last row has a good
  // rectangle but a flag that is not accepted.
  const struct {
    RECT rect;
    DWORD flags;
    HRESULT expected;
  } cases[] = {
      {{0, 0, 4, 3}, 0, D3D_OK},
      {{1, 2, 3, 3}, D3DLOCK_READONLY, D3D_OK},
      {{3, 0, 4, 1}, D3DLOCK_DISCARD, D3D_OK},
      {{-1, 0, 2, 2}, 0, D3DERR_INVALIDCALL},
      {{0, -1, 2, 2}, 0, D3DERR_INVALIDCALL},
      {{0, 0, 5, 1}, 0, D3DERR_INVALIDCALL},
      {{0, 0, 1, 4}, 0, D3DERR_INVALIDCALL},
      {{2, 0, 2, 1}, 0, D3DERR_INVALIDCALL},
      {{3, 0, 2, 1}, 0, D3DERR_INVALIDCALL},
      {{0, 2, 4, 1}, 0, D3DERR_INVALIDCALL},
      {{0, 0, 1, 1}, 0x1u, D3DERR_INVALIDCALL},
  };
  D3DLOCKED_RECT whole{};
  // The address of the whole surface is kept as the base for the checks below, so the surface's
  // memory has to stay in one place from one lock to the next.
  ASSERT_EQ(system->LockRect(&whole, nullptr, 0), D3D_OK);
  // 4 texels of 16 bytes. A locked part reports the same pitch, because its rows are still a whole
  // surface row apart.
  EXPECT_EQ(whole.Pitch, 64);
  ASSERT_EQ(system->UnlockRect(), D3D_OK);
  for (const auto& c : cases) {
    const RECT& r = c.rect;
    SCOPED_TRACE(testing::Message() << "(" << r.left << ", " << r.top << ", " << r.right << ", "
                                    << r.bottom << ") flags " << c.flags);
    D3DLOCKED_RECT locked{};
    // An ASSERT, because a lock that succeeded against expectation would stay in force and make
    // every later case fail for the wrong reason.
    ASSERT_EQ(system->LockRect(&locked, &c.rect, c.flags), c.expected);
    if (c.expected != D3D_OK) {
      EXPECT_EQ(locked.pBits, nullptr);
      continue;
    }
    EXPECT_EQ(locked.Pitch, 64);
    // The pointer is to the rectangle's top left texel. For (1, 2, 3, 3) that is 2 x 64 + 1 x 16 =
    // 144 bytes past the base.
    EXPECT_EQ(static_cast<unsigned char*>(locked.pBits),
              static_cast<unsigned char*>(whole.pBits) + r.top * 64 + r.left * 16);
    D3DLOCKED_RECT second{};
    // A surface has at most one lock at a time. The refused second lock must not end the first, as
    // the unlock that follows still succeeds.
    EXPECT_EQ(system->LockRect(&second, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(system->UnlockRect(), D3D_OK);
  }
  // Each successful lock in the loop was matched by an unlock, so nothing is locked here and one
  // more unlock is an error.
  EXPECT_EQ(system->UnlockRect(), D3DERR_INVALIDCALL);
  EXPECT_EQ(system->LockRect(nullptr, nullptr, 0), D3DERR_INVALIDCALL);

  // Render targets are not locked; they are read and written by transfers.
  Ref<IDirect3DTexture9> t = texture(4, 3, D3DFMT_A32B32G32R32F);
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(surfaceOf(t.get())->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
  EXPECT_EQ(surfaceOf(t.get())->UnlockRect(), D3DERR_INVALIDCALL);

  IDirect3DSurface9* refused = nullptr;
  // Each pair has one good half: system memory with a format that is not float, and a float format
  // in the default pool.
  for (auto [format, pool] : {std::pair{D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM},
                              std::pair{D3DFMT_R32F, D3DPOOL_DEFAULT}}) {
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(4, 4, format, pool, &refused, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(refused, nullptr);
  }
  EXPECT_EQ(device_->CreateOffscreenPlainSurface(0, 4, D3DFMT_R32F, D3DPOOL_SYSTEMMEM, &refused,
                                                 nullptr),
            D3DERR_INVALIDCALL);
}

// ----------------------------------------- vertex buffers and declarations

TEST_F(D3D9DeviceTest, VertexBufferLocksStayInsideTheBuffer) {
  IDirect3DVertexBuffer9* raw = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                        D3DPOOL_DEFAULT, &raw, nullptr),
            D3D_OK);
  Ref<IDirect3DVertexBuffer9> buffer(raw);
  void* start = nullptr;
  // A size of 0 means from the offset to the end, here all 64 bytes. The address is kept as the
  // base that the pointers of later locks are compared with.
  ASSERT_EQ(buffer->Lock(0, 0, &start, 0), D3D_OK);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  // 60 + 4 ends exactly at 64 and is accepted; 60 + 8 is past it. A size of 0 at offset 60 locks
  // the last 4 bytes, while at offset 64 nothing is left to lock and the call is refused. The last
  // row has a flag that is not accepted.
  const struct {
    UINT offset, size;
    DWORD flags;
    HRESULT expected;
  } cases[] = {
      {0, 64, D3DLOCK_DISCARD, D3D_OK},   {60, 4, 0, D3D_OK},
      {60, 0, D3DLOCK_READONLY, D3D_OK},  {60, 8, 0, D3DERR_INVALIDCALL},
      {64, 0, 0, D3DERR_INVALIDCALL},     {65, 0, 0, D3DERR_INVALIDCALL},
      {0, 65, 0, D3DERR_INVALIDCALL},     {0, 0xFFFFFFFFu, 0, D3DERR_INVALIDCALL},
      {0, 0, 0x1000u, D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size << " flags " << c.flags);
    // Starts non-null so that a refused lock has to clear it.
    void* data = &start;
    ASSERT_EQ(buffer->Lock(c.offset, c.size, &data, c.flags), c.expected);
    if (c.expected != D3D_OK) {
      EXPECT_EQ(data, nullptr);
      continue;
    }
    EXPECT_EQ(data, static_cast<unsigned char*>(start) + c.offset);
    // The buffer is already locked, so a second lock fails, and the unlock below still belongs to
    // the first.
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
  }
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);

  // Each row spoils one argument: a zero length, a usage meant for render targets, a fixed vertex
  // format code, or the wrong pool.
  const struct {
    UINT length;
    DWORD usage, fvf;
    D3DPOOL pool;
  } refused[] = {
      {0, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT},
      {64, D3DUSAGE_RENDERTARGET, 0, D3DPOOL_DEFAULT},
      {64, D3DUSAGE_DYNAMIC, 0x2, D3DPOOL_DEFAULT},
      {64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_SYSTEMMEM},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(device_->CreateVertexBuffer(c.length, c.usage, c.fvf, c.pool, &raw, nullptr),
              D3DERR_INVALIDCALL);
    // On the first pass raw still holds the address of the buffer made above, which the Ref owns,
    // so null here shows that the failed call cleared it.
    EXPECT_EQ(raw, nullptr);
  }
}

TEST_F(D3D9DeviceTest, DeclarationsTakeStreamZeroFloatPositionsAndTexcoords) {
  // Fills in the default method, which the rows share; the row that tests another method spells
  // out its element in full.
  const auto element = [](WORD stream, WORD offset, BYTE type, BYTE usage, BYTE index) {
    return D3DVERTEXELEMENT9{stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
  };
  const D3DVERTEXELEMENT9 position = element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  // Each row is the second element after a valid position at offset 0, so a refusal is due to that
  // element. Texture coordinates stop at 7, offsets must be multiples of 4, and a declaration may
  // have one position alone, with usage index 0.
  const struct {
    const char* name;
    D3DVERTEXELEMENT9 second;
    HRESULT expected;
  } cases[] = {
      {"texcoord 7", element(0, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 7), D3D_OK},
      {"float2", element(0, 16, 1, D3DDECLUSAGE_TEXCOORD, 0), D3D_OK},
      {"texcoord 8", element(0, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 8),
       D3DERR_INVALIDCALL},
      {"stream 1", element(1, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 0),
       D3DERR_INVALIDCALL},
      {"colour usage", element(0, 16, D3DDECLTYPE_FLOAT4, 10, 0), D3DERR_INVALIDCALL},
      {"position 1", element(0, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1),
       D3DERR_INVALIDCALL},
      {"second position", element(0, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0),
       D3DERR_INVALIDCALL},
      {"byte colour type", element(0, 16, 4, D3DDECLUSAGE_TEXCOORD, 0), D3DERR_INVALIDCALL},
      {"misaligned offset", element(0, 18, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 0),
       D3DERR_INVALIDCALL},
      {"method", {0, 16, D3DDECLTYPE_FLOAT4, 1, D3DDECLUSAGE_TEXCOORD, 0}, D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    const D3DVERTEXELEMENT9 elements[] = {position, c.second, D3DDECL_END()};
    // A non-null marker that is not dereferenced; a refused call must replace it with null.
    IDirect3DVertexDeclaration9* declaration = reinterpret_cast<IDirect3DVertexDeclaration9*>(1);
    EXPECT_EQ(device_->CreateVertexDeclaration(elements, &declaration), c.expected) << c.name;
    EXPECT_EQ(declaration != nullptr, c.expected == D3D_OK) << c.name;
    if (declaration != nullptr) declaration->Release();
  }
  IDirect3DVertexDeclaration9* declaration = nullptr;
  // The full layout the drawing tests use, with all nine elements, must be accepted as well as the
  // two-element ones above.
  ASSERT_EQ(device_->CreateVertexDeclaration(kLayout, &declaration), D3D_OK);
  declaration->Release();
  EXPECT_EQ(device_->CreateVertexDeclaration(nullptr, &declaration), D3DERR_INVALIDCALL);
}

// ------------------------------------------------------------------ shaders

TEST_F(D3D9DeviceTest, ShadersAreCreatedOnlyFromValidEncodingsOfTheirKind) {
  const std::vector<DWORD> pixel = assemble(kCopyPixelShader);
  const std::vector<DWORD> vertex = assemble(kPassthroughVertexShader);
  // An empty vector would have no words to damage in the cases below, so the test stops here if
  // assembly failed.
  ASSERT_FALSE(pixel.empty());
  ASSERT_FALSE(vertex.empty());
  // Takes the words by value, so each case damages its own copy and the good encoding stays as it
  // was. The added zeros make a total of pixel.size() + 4 still lie inside the vector.
  auto withWord = [](std::vector<DWORD> words, std::size_t index, DWORD value) {
    words.resize(words.size() + 8, 0);  // room for a total that claims more
    words[index] = value;
    return words;
  };
  // Word 0 is the magic, word 1 the profile, word 2 the total and word 3 the first opcode, and
  // each damaged row changes one of them. The huge total is far more than the vector holds, so it
  // has to be refused without reading that many words.
  const struct {
    const char* name;
    std::vector<DWORD> words;
    bool pixelShader;
    HRESULT expected;
  } cases[] = {
      {"pixel shader", pixel, true, D3D_OK},
      {"vertex shader", vertex, false, D3D_OK},
      {"vertex words as a pixel shader", vertex, true, D3DERR_INVALIDCALL},
      {"pixel words as a vertex shader", pixel, false, D3DERR_INVALIDCALL},
      {"bad magic", withWord(pixel, 0, 0x12345678u), true, D3DERR_INVALIDCALL},
      {"unknown profile", withWord(pixel, 1, 99), true, D3DERR_INVALIDCALL},
      {"total past the end word", withWord(pixel, 2, static_cast<DWORD>(pixel.size() + 4)), true,
       D3DERR_INVALIDCALL},
      {"total before the end word", withWord(pixel, 2, static_cast<DWORD>(pixel.size() - 1)),
       true, D3DERR_INVALIDCALL},
      {"huge total", withWord(pixel, 2, 0xFFFFFFF0u), true, D3DERR_INVALIDCALL},
      {"unknown opcode", withWord(pixel, 3, 0xFFFFu), true, D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    // The two shader interfaces share IUnknown as a base, so the checks after the branch can be
    // written once for both kinds.
    IUnknown* shader = nullptr;
    HRESULT result;
    if (c.pixelShader) {
      IDirect3DPixelShader9* s = reinterpret_cast<IDirect3DPixelShader9*>(1);
      result = device_->CreatePixelShader(c.words.data(), &s);
      shader = s;
    } else {
      IDirect3DVertexShader9* s = reinterpret_cast<IDirect3DVertexShader9*>(1);
      result = device_->CreateVertexShader(c.words.data(), &s);
      shader = s;
    }
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(shader != nullptr, c.expected == D3D_OK) << c.name;
    if (shader != nullptr) {
      // A count of 0 shows that the caller held the one reference and that creating a shader does
      // not bind it.
      EXPECT_EQ(shader->Release(), 0u) << c.name;
    }
  }
  IDirect3DPixelShader9* shader = nullptr;
  EXPECT_EQ(device_->CreatePixelShader(nullptr, &shader), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreatePixelShader(pixel.data(), nullptr), D3DERR_INVALIDCALL);
}

// ------------------------------------------------------------------ drawing

struct CopyCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  UINT width, height;           // the source texture
  UINT x0, y0, columns, rows;   // the texel rectangle copied
  // A target larger than the viewport leaves a border in which writes outside the viewport show
  // up.
  UINT targetWidth, targetHeight;
  UINT viewportX, viewportY;    // where the copy lands
  bool vertexShader;            // the back end's passthrough, or none
};

// Adds the CopyCase parameter to the drawing fixture, so each case starts with a new device and no
// state from the one before.
class D3D9CopyTest : public D3D9DrawTest, public ::testing::WithParamInterface<CopyCase> {};

// A texture whose texels hold their own coordinates, copied into a
// viewport: output pixel (i, j) gets texel (x0 + i, y0 + j), viewport row 0
// is texel row y0, and nothing outside the viewport changes.
TEST_P(D3D9CopyTest, OutputPixelsGetTheirOwnTexels) {
  const CopyCase& c = GetParam();
  std::vector<float> texels;
  for (UINT y = 0; y < c.height; ++y) {
    for (UINT x = 0; x < c.width; ++x) {
      // The first two components name the texel, the third mixes both, and the constant 7 shows
      // that the fourth is copied too. The largest value, 511 + 1000 x 511 = 511511, is a whole
      // number that a float holds exactly.
      texels.insert(texels.end(), {float(x), float(y), float(x + 1000 * y), 7.0f});
    }
  }
  Ref<IDirect3DTexture9> source = texture(c.width, c.height, D3DFMT_A32B32G32R32F);
  upload(source.get(), c.width, c.height, D3DFMT_A32B32G32R32F, texels);
  Ref<IDirect3DTexture9> output = target(c.targetWidth, c.targetHeight);
  Ref<IDirect3DVertexShader9> passthrough;
  // Without the shader the Ref stays null, and setting a null vertex shader selects the
  // fixed-function path.
  if (c.vertexShader) passthrough = vertexShader(kPassthroughVertexShader);
  ASSERT_EQ(device_->SetVertexShader(passthrough.get()), D3D_OK);
  setTarget(0, output.get());
  // Must follow setTarget, which would otherwise reset the viewport to the whole target. The
  // viewport has the size of the copied rectangle, so one texel goes to one pixel.
  setViewport(c.viewportX, c.viewportY, c.columns, c.rows);
  ASSERT_EQ(device_->SetTexture(0, source.get()), D3D_OK);
  // With clamping, a coordinate that rounding pushes past the texture's edge stays on the edge
  // texel and does not wrap to the opposite side.
  ASSERT_EQ(device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
  ASSERT_EQ(device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  // For a texture one texel high both v limits are 0, so every vertex gets v = 0 and the single
  // row is sampled whatever the viewport's height.
  draw(coveringTriangle(float(c.width), float(c.height), float(c.x0), float(c.x0 + c.columns),
                        float(c.y0), c.height == 1 ? 0.0f : float(c.y0 + c.rows)));

  const std::vector<float> result =
      download(output.get(), c.targetWidth, c.targetHeight, D3DFMT_A32B32G32R32F);
  int wrong = 0;
  for (UINT y = 0; y < c.targetHeight; ++y) {
    for (UINT x = 0; x < c.targetWidth; ++x) {
      const float* got = &result[(std::size_t{y} * c.targetWidth + x) * 4];
      // The far edges are not included. For the sub-rectangle case the viewport is columns 1 to 8
      // and rows 3 to 7.
      const bool inside = x >= c.viewportX && x < c.viewportX + c.columns && y >= c.viewportY &&
                          y < c.viewportY + c.rows;
      // Outside the viewport these unsigned differences may wrap round, which does no harm because
      // they are used for inside pixels alone. In the sub-rectangle case pixel (1, 3) gives texel
      // (3, 2), whose third component is 2003.
      const UINT sx = c.x0 + (x - c.viewportX), sy = c.y0 + (y - c.viewportY);
      const std::array<float, 4> expected =
          inside ? std::array<float, 4>{float(sx), float(sy), float(sx + 1000 * sy), 7.0f}
                 : std::array<float, 4>{-1, -1, -1, -1};
      // The comparison is bit for bit. The && counts every wrong pixel but reports just the first
      // five, so a badly wrong 512 x 512 copy does not print a quarter of a million failures.
      if (std::memcmp(got, expected.data(), sizeof expected) != 0 && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") = (" << got[0] << ", " << got[1]
                      << ", " << got[2] << ", " << got[3] << "), expected (" << expected[0]
                      << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The cases cover whole copies with and without a vertex shader, a part copied to another place,
// sizes that are not powers of two, and the one-texel sides for which coveringTriangle leaves out
// its shift.
INSTANTIATE_TEST_SUITE_P(
    Conventions, D3D9CopyTest,
    ::testing::Values(
        CopyCase{"WholeTexture", 64, 64, 0, 0, 64, 64, 64, 64, 0, 0, true},
        CopyCase{"WholeTextureFixedFunction", 64, 64, 0, 0, 64, 64, 64, 64, 0, 0, false},
        CopyCase{"SubRectangleIntoSubViewport", 16, 8, 3, 2, 8, 5, 12, 9, 1, 3, true},
        CopyCase{"OddSizes", 37, 23, 5, 7, 31, 15, 40, 20, 9, 4, false},
        CopyCase{"OneTexelHigh", 20, 1, 5, 0, 12, 1, 16, 3, 2, 1, true},
        CopyCase{"OneTexel", 1, 1, 0, 0, 1, 1, 3, 3, 1, 1, true},
        CopyCase{"LargeTexture", 512, 512, 0, 0, 512, 512, 512, 512, 0, 0, true}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST_F(D3D9DrawTest, MissingComponentsReadAsOne) {
  // Channels the format does not store read as 1. The four-channel row stores zeros in those
  // places and must give zeros, so the ones are not simply written over every texel.
  const struct {
    D3DFORMAT format;
    std::vector<float> texel;
    std::vector<float> expected;
  } cases[] = {
      {D3DFMT_R32F, {2.5f}, {2.5f, 1, 1, 1}},
      {D3DFMT_G32R32F, {2.5f, -3.0f}, {2.5f, -3.0f, 1, 1}},
      {D3DFMT_A32B32G32R32F, {2.5f, -3.0f, 0.0f, 0.0f}, {2.5f, -3.0f, 0, 0}},
  };
  Ref<IDirect3DTexture9> output = target(1, 1);
  setTarget(0, output.get());
  // The 1 x 1 output is drawn over completely by each case, so it needs no clearing in between.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Ref<IDirect3DTexture9> source = texture(1, 1, c.format);
    upload(source.get(), 1, 1, c.format, c.texel);
    ASSERT_EQ(device_->SetTexture(0, source.get()), D3D_OK);
    draw(coveringTriangle(1, 1, 0, 1, 0, 1));
    EXPECT_EQ(download(output.get(), 1, 1, D3DFMT_A32B32G32R32F), c.expected);
  }
}

TEST_F(D3D9DrawTest, SamplerStatesAddressAndFilterPerSampler) {
  // A 4 x 4 texture holding (x, y); output pixel (i, j) of an 8 x 8 target
  // samples texel (i - 4, j - 4) before addressing.
  std::vector<float> texels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) texels.insert(texels.end(), {float(x), float(y), 0, 0});
  }
  Ref<IDirect3DTexture9> source = texture(4, 4, D3DFMT_A32B32G32R32F);
  upload(source.get(), 4, 4, D3DFMT_A32B32G32R32F, texels);
  Ref<IDirect3DTexture9> output = target(8, 8);
  setTarget(0, output.get());
  // Sampled through sampler 3, with sampler 0 left at its defaults.
  Ref<IDirect3DPixelShader9> shader =
      pixelShader("ps_2_0\ndcl t0.xy\ndcl_2d s3\ntexld r0, t0, s3\nmov oC0, r0\n");
  // Replaces the fixture's copy shader, which reads sampler 0. If states set for sampler 3 went to
  // another sampler, the results below would not follow them.
  ASSERT_EQ(device_->SetPixelShader(shader.get()), D3D_OK);
  ASSERT_EQ(device_->SetTexture(3, source.get()), D3D_OK);
  // All four combinations, so a state applied to the wrong axis or to both axes gives a wrong
  // result in at least one of them.
  const struct {
    DWORD u, v;
  } cases[] = {{D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
               {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP},
               {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
               {D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " v " << c.v);
    ASSERT_EQ(device_->SetSamplerState(3, D3DSAMP_ADDRESSU, c.u), D3D_OK);
    ASSERT_EQ(device_->SetSamplerState(3, D3DSAMP_ADDRESSV, c.v), D3D_OK);
    // The coordinates run from -1 to 1 over 8 pixels, which is one texel per pixel, starting one
    // whole texture before the first texel.
    draw(coveringTriangle(4, 4, -4, 4, -4, 4));
    const std::vector<float> result = download(output.get(), 8, 8, D3DFMT_A32B32G32R32F);
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) {
        // Texel i - 4 wraps to i % 4, as the texture is 4 wide, and clamps to 0 while it is
        // negative. Pixel 1 is texel -3, so it reads 1 wrapped and 0 clamped; pixel 6 is texel 2
        // either way.
        const float x = c.u == D3DTADDRESS_WRAP ? float(i % 4) : float(std::max(i - 4, 0));
        const float y = c.v == D3DTADDRESS_WRAP ? float(j % 4) : float(std::max(j - 4, 0));
        EXPECT_EQ(result[(j * 8 + i) * 4], x) << i << ", " << j;
        EXPECT_EQ(result[(j * 8 + i) * 4 + 1], y) << i << ", " << j;
      }
    }
  }

  // Filtering: an 8 x 1 texture holding 10x, magnified and minified 4
  // times. Pixel 2 of the magnification samples at texel coordinate 0.55,
  // pixel 1 of the minification at 4.05; texel centres lie at x + 0.5, so
  // linear filtering gives 10 x (coordinate - 0.5) there.
  std::vector<float> ramp;
  for (int x = 0; x < 8; ++x) ramp.insert(ramp.end(), {10.0f * x, 0, 0, 0});
  Ref<IDirect3DTexture9> line = texture(8, 1, D3DFMT_A32B32G32R32F);
  upload(line.get(), 8, 1, D3DFMT_A32B32G32R32F, ramp);
  ASSERT_EQ(device_->SetTexture(3, line.get()), D3D_OK);
  // Clamped again, as the ramp's two ends differ by 70 and wrapping would let linear filtering
  // blend them at the edge.
  ASSERT_EQ(device_->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
  // Magnification spreads 2 texels over 8 pixels, so pixel 2 samples at 2 x 0.25 + 0.05 = 0.55.
  // Minification squeezes 8 texels into 2 pixels, so pixel 1 samples at 1 x 4 + 0.05 = 4.05. Point
  // filtering takes the texel the coordinate lies in: 0 and 4, with the values 0 and 40.
  const struct {
    D3DSAMPLERSTATETYPE type;
    DWORD filter;
    float x0, x1;
    DWORD viewportWidth;
    int pixel;
    float expected;
  } filters[] = {
      {D3DSAMP_MAGFILTER, D3DTEXF_POINT, 0, 2, 8, 2, 0.0f},
      {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, 0, 2, 8, 2, 0.5f},
      {D3DSAMP_MINFILTER, D3DTEXF_POINT, 0, 8, 2, 1, 40.0f},
      {D3DSAMP_MINFILTER, D3DTEXF_LINEAR, 0, 8, 2, 1, 35.5f},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(testing::Message() << "state " << f.type << " filter " << f.filter);
    // Sets one of the two filters and leaves the other as it is. The magnifying filter is still
    // linear when the minifying rows run, so a mix-up of the two would show in the point row.
    ASSERT_EQ(device_->SetSamplerState(3, f.type, f.filter), D3D_OK);
    setViewport(0, 0, f.viewportWidth, 1);
    draw(coveringTriangle(8, 1, f.x0, f.x1, 0, 0));
    const std::vector<float> result = download(output.get(), 8, 8, D3DFMT_A32B32G32R32F);
    // Not compared exactly, because drivers compute linear weights with limited precision. The
    // tolerance is still far below the difference between point and linear results, 0.5 and 4.5.
    EXPECT_NEAR(result[f.pixel * 4], f.expected, 0.05f);
  }

  // Samplers are numbered 0 to 15, so 16 is out of range. The other rows name sampler 0 with an
  // address mode, filter or state type that is not accepted.
  const struct {
    DWORD sampler;
    D3DSAMPLERSTATETYPE type;
    DWORD value;
  } refused[] = {
      {16, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
      {0, D3DSAMP_ADDRESSU, 2},  // mirror
      {0, D3DSAMP_ADDRESSV, 0},
      {0, D3DSAMP_MAGFILTER, 3},  // anisotropic
      {0, D3DSAMP_MINFILTER, 0},
      {0, D3DSAMPLERSTATETYPE(7), 0},  // the mip filter
  };
  for (const auto& r : refused) {
    EXPECT_EQ(device_->SetSamplerState(r.sampler, r.type, r.value), D3DERR_INVALIDCALL)
        << r.sampler << " " << r.type << " " << r.value;
  }
  EXPECT_EQ(device_->SetTexture(16, source.get()), D3DERR_INVALIDCALL);
  // The last valid sampler, and a null texture, which unbinds and is not an error.
  EXPECT_EQ(device_->SetTexture(15, nullptr), D3D_OK);
}

TEST_F(D3D9DrawTest, ConstantsReachTheProgramAndStayInRange) {
  Ref<IDirect3DTexture9> output = target(2, 2);
  setTarget(0, output.get());
  // Register 223 is the last of the 224 pixel shader constants. It takes the 3.0 profile to name
  // it, as ps_2_0 has just 32 constant registers.
  Ref<IDirect3DPixelShader9> shader = pixelShader("ps_3_0\nmov oC0, c223\n");
  ASSERT_EQ(device_->SetPixelShader(shader.get()), D3D_OK);
  // Values outside 0 to 1 that a float holds without change on the way through, so the result can
  // be compared exactly.
  const float value[4] = {1.5f, -2.0f, 1e30f, 0.125f};
  ASSERT_EQ(device_->SetPixelShaderConstantF(223, value, 1), D3D_OK);
  draw(coveringTriangle(2, 2, 0, 2, 0, 2));
  const std::vector<float> result = download(output.get(), 2, 2, D3DFMT_A32B32G32R32F);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(std::vector<float>(result.begin() + 4 * p, result.begin() + 4 * p + 4),
              std::vector<float>(value, value + 4));
  }
  const std::vector<float> many(224 * 4, 1.0f);
  // The range must end by 224: 220 + 4 does and 220 + 5 does not. 0xFFFFFFFF + 2 would wrap to 1
  // in 32 bits, so a plain sum is not enough to refuse it. A count of 0 reads nothing and may come
  // with null data.
  const struct {
    UINT start, count;
    const float* data;
    HRESULT expected;
  } cases[] = {
      {0, 224, many.data(), D3D_OK},       {220, 4, many.data(), D3D_OK},
      {7, 0, nullptr, D3D_OK},             {224, 1, many.data(), D3DERR_INVALIDCALL},
      {220, 5, many.data(), D3DERR_INVALIDCALL}, {0xFFFFFFFFu, 2, many.data(), D3DERR_INVALIDCALL},
      {0, 1, nullptr, D3DERR_INVALIDCALL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_->SetPixelShaderConstantF(c.start, c.data, c.count), c.expected)
        << c.start << " + " << c.count;
  }
}

TEST_F(D3D9DrawTest, OutputsGoToTheirRenderTargets) {
  Ref<IDirect3DTexture9> first = target(4, 4);
  Ref<IDirect3DTexture9> second = target(4, 4);
  setTarget(0, first.get());
  setTarget(1, second.get());
  // The colours are built into the shader with def and no texture is read, so each target's
  // contents depend only on which output reaches it.
  Ref<IDirect3DPixelShader9> both = pixelShader(
      "ps_2_0\ndef c0, 1, 2, 3, 4\ndef c1, 5, 6, 7, 8\nmov oC0, c0\nmov oC1, c1\n");
  ASSERT_EQ(device_->SetPixelShader(both.get()), D3D_OK);
  draw(coveringTriangle(4, 4, 0, 4, 0, 4));
  const std::vector<float> a = download(first.get(), 4, 4, D3DFMT_A32B32G32R32F);
  const std::vector<float> b = download(second.get(), 4, 4, D3DFMT_A32B32G32R32F);
  for (int p = 0; p < 16; ++p) {
    ASSERT_EQ(std::vector<float>(a.begin() + 4 * p, a.begin() + 4 * p + 4),
              (std::vector<float>{1, 2, 3, 4}));
    ASSERT_EQ(std::vector<float>(b.begin() + 4 * p, b.begin() + 4 * p + 4),
              (std::vector<float>{5, 6, 7, 8}));
  }
  // Without a second target only the first is written.
  ASSERT_EQ(device_->SetRenderTarget(1, nullptr), D3D_OK);
  // Writes output 0 alone, now that target 1 is unbound.
  Ref<IDirect3DPixelShader9> one = pixelShader("ps_2_0\ndef c0, 9, 9, 9, 9\nmov oC0, c0\n");
  ASSERT_EQ(device_->SetPixelShader(one.get()), D3D_OK);
  draw(coveringTriangle(4, 4, 0, 4, 0, 4));
  EXPECT_EQ(download(first.get(), 4, 4, D3DFMT_A32B32G32R32F), std::vector<float>(64, 9.0f));
  // The second texture keeps the 5 from the first draw; a 9 here would mean that it was still
  // attached.
  EXPECT_EQ(download(second.get(), 4, 4, D3DFMT_A32B32G32R32F)[0], 5.0f);
}

TEST_F(D3D9DrawTest, APassMayReadTheTexelItWrites) {
  std::vector<float> texels;
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {float(i), 0, 0, 0});
  Ref<IDirect3DTexture9> t = texture(4, 4, D3DFMT_A32B32G32R32F);
  upload(t.get(), 4, 4, D3DFMT_A32B32G32R32F, texels);
  // The same texture is bound as target 0 here and as the source on sampler 0 next. Each pixel
  // reads just the texel it is about to overwrite, and the test relies on the device handling that
  // case.
  setTarget(0, t.get());
  ASSERT_EQ(device_->SetTexture(0, t.get()), D3D_OK);
  Ref<IDirect3DPixelShader9> accumulate = pixelShader(
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nadd r0, r0, c0\nmov oC0, r0\n");
  ASSERT_EQ(device_->SetPixelShader(accumulate.get()), D3D_OK);
  // A different step for each component, so a component added to the wrong channel would show.
  const float step[4] = {1, 10, 100, 1000};
  ASSERT_EQ(device_->SetPixelShaderConstantF(0, step, 1), D3D_OK);
  // Each pass has to see what the pass before it wrote. After three, texel i holds i + 3 and the
  // other components 3 x 10, 3 x 100 and 3 x 1000; a pass that read old data would leave a smaller
  // sum.
  for (int pass = 0; pass < 3; ++pass) draw(coveringTriangle(4, 4, 0, 4, 0, 4));
  const std::vector<float> result = download(t.get(), 4, 4, D3DFMT_A32B32G32R32F);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(std::vector<float>(result.begin() + 4 * i, result.begin() + 4 * i + 4),
              (std::vector<float>{i + 3.0f, 30, 300, 3000}))
        << i;
  }
}

TEST_F(D3D9DrawTest, CounterClockwiseTrianglesAreCulled) {
  Ref<IDirect3DTexture9> output = target(4, 4);
  setTarget(0, output.get());
  Ref<IDirect3DPixelShader9> shader = pixelShader("ps_2_0\ndef c0, 5, 5, 5, 5\nmov oC0, c0\n");
  ASSERT_EQ(device_->SetPixelShader(shader.get()), D3D_OK);
  Triangle triangle = coveringTriangle(4, 4, 0, 4, 0, 4);
  // Exchanging two vertices keeps the area covered and reverses the winding, so culling is the one
  // reason for the target to stay at -1. The test sets no cull mode; this is the device's default.
  std::swap(triangle[1], triangle[2]);
  draw(triangle);
  EXPECT_EQ(download(output.get(), 4, 4, D3DFMT_A32B32G32R32F), std::vector<float>(64, -1.0f));
}

TEST_F(D3D9DrawTest, RenderTargetsAndViewportsAreChecked) {
  Ref<IDirect3DTexture9> small = target(4, 4);
  Ref<IDirect3DTexture9> large = target(8, 6);
  Ref<IDirect3DSurface9> system = systemSurface(4, 4, D3DFMT_A32B32G32R32F);
  // A second device on the same Direct3D object, needed to make a texture that belongs to neither
  // this device nor its bindings.
  Ref<IDirect3DDevice9> other = makeDevice(direct3d_.get(), 16, 16);
  Ref<IDirect3DTexture9> foreign = texture(4, 4, D3DFMT_A32B32G32R32F, other.get());
  Ref<IDirect3DSurface9> smallSurface = surfaceOf(small.get());
  Ref<IDirect3DSurface9> foreignSurface = surfaceOf(foreign.get());
  // Four targets, numbered 0 to 3. Targets 1 to 3 can be cleared with null, but target 0 cannot,
  // because a device must have something to draw into and to measure the viewport against.
  const struct {
    const char* name;
    DWORD index;
    IDirect3DSurface9* surface;
    HRESULT expected;
  } targets[] = {
      {"target 3", 3, smallSurface.get(), D3D_OK},
      {"target 3 cleared", 3, nullptr, D3D_OK},
      {"target 4", 4, smallSurface.get(), D3DERR_INVALIDCALL},
      {"target 0 cleared", 0, nullptr, D3DERR_INVALIDCALL},
      {"system surface", 1, system.get(), D3DERR_INVALIDCALL},
      {"another device's surface", 1, foreignSurface.get(), D3DERR_INVALIDCALL},
  };
  for (const auto& c : targets) {
    EXPECT_EQ(device_->SetRenderTarget(c.index, c.surface), c.expected) << c.name;
  }
  EXPECT_EQ(device_->SetTexture(0, foreign.get()), D3DERR_INVALIDCALL);
  // Unbinding the shaders is allowed; it is the draw that needs a pixel shader. The copy shader is
  // bound again before the draw at the end of this test.
  EXPECT_EQ(device_->SetPixelShader(nullptr), D3D_OK);
  EXPECT_EQ(device_->SetVertexShader(nullptr), D3D_OK);

  // The limits below are those of this 4 x 4 target.
  setTarget(0, small.get());
  // The single pixel at (3, 3) is the last that fits. Empty rectangles are refused, and so is X =
  // 0xFFFFFFFF with width 2, whose sum wraps to 1 in 32 bits and would pass a plain comparison.
  const struct {
    D3DVIEWPORT9 viewport;
    HRESULT expected;
  } viewports[] = {
      {{0, 0, 4, 4, 0, 1}, D3D_OK},  {{3, 3, 1, 1, 0, 1}, D3D_OK},
      {{0, 0, 0, 4, 0, 1}, D3DERR_INVALIDCALL}, {{0, 0, 4, 0, 0, 1}, D3DERR_INVALIDCALL},
      {{1, 0, 4, 4, 0, 1}, D3DERR_INVALIDCALL}, {{0, 1, 4, 4, 0, 1}, D3DERR_INVALIDCALL},
      {{0xFFFFFFFFu, 0, 2, 1, 0, 1}, D3DERR_INVALIDCALL},
  };
  for (const auto& c : viewports) {
    const D3DVIEWPORT9& v = c.viewport;
    EXPECT_EQ(device_->SetViewport(&v), c.expected)
        << v.X << ", " << v.Y << ", " << v.Width << ", " << v.Height;
  }
  EXPECT_EQ(device_->SetViewport(nullptr), D3DERR_INVALIDCALL);

  // A new render target 0 resets the viewport to all of it.
  setViewport(1, 1, 2, 2);
  // No setViewport follows on purpose: if the 2 x 2 viewport stayed in force, the draw would fill
  // 4 of the 48 pixels and the last check would fail.
  setTarget(0, large.get());
  ASSERT_EQ(device_->SetPixelShader(copy_.get()), D3D_OK);
  // A single texel of 3 everywhere, so every pixel the draw reaches turns to 3 whatever it
  // samples.
  Ref<IDirect3DTexture9> fill = target(1, 1, 3.0f);
  ASSERT_EQ(device_->SetTexture(0, fill.get()), D3D_OK);
  draw(coveringTriangle(1, 1, 0, 1, 0, 1));
  EXPECT_EQ(download(large.get(), 8, 6, D3DFMT_A32B32G32R32F), std::vector<float>(8 * 6 * 4, 3.0f));
}

TEST_F(D3D9DrawTest, DrawPrimitiveNeedsEverythingItReads) {
  Ref<IDirect3DTexture9> output = target(4, 4);
  setTarget(0, output.get());
  // Fills the buffer and binds it with its declaration, but draws nothing. The draws below are
  // made directly and outside a scene, which the device accepts.
  writeVertices(coveringTriangle(4, 4, 0, 4, 0, 4));
  // A valid declaration that lacks a position, so creating it works and the draw is what must
  // fail.
  const D3DVERTEXELEMENT9 texcoordOnly[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* raw = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(texcoordOnly, &raw), D3D_OK);
  Ref<IDirect3DVertexDeclaration9> noPosition(raw);
  // Doubles as a flag: the case that locks the buffer sets it, and the loop then knows that it has
  // to unlock.
  void* locked = nullptr;
  // Each case breaks one thing in an otherwise complete draw. The buffer holds 64 vertices, so a
  // start of 62 needs vertex 64 and 22 triangles need 66 vertices. The offset 9216 - 288 leaves 2
  // vertices, a stride of 140 is less than the 144 bytes the declaration reads, and 3 x 0x7FFFFFFF
  // does not fit in 32 bits.
  const struct {
    const char* name;
    std::function<void()> breakIt;
    D3DPRIMITIVETYPE type;
    UINT start, count;
  } cases[] = {
      {"no pixel shader", [&] { device_->SetPixelShader(nullptr); }, D3DPT_TRIANGLELIST, 0, 1},
      {"no declaration", [&] { device_->SetVertexDeclaration(nullptr); }, D3DPT_TRIANGLELIST, 0,
       1},
      {"no stream", [&] { device_->SetStreamSource(0, nullptr, 0, 0); }, D3DPT_TRIANGLELIST, 0,
       1},
      {"declaration without a position",
       [&] { device_->SetVertexDeclaration(noPosition.get()); }, D3DPT_TRIANGLELIST, 0, 1},
      {"stride shorter than the declaration",
       [&] { device_->SetStreamSource(0, buffer_.get(), 0, 140); }, D3DPT_TRIANGLELIST, 0, 1},
      {"offset leaving room for two vertices",
       [&] { device_->SetStreamSource(0, buffer_.get(), kVertexBufferBytes - 288, 144); },
       D3DPT_TRIANGLELIST, 0, 1},
      {"locked vertex buffer", [&] { buffer_->Lock(0, 0, &locked, 0); }, D3DPT_TRIANGLELIST, 0,
       1},
      {"vertices past the end", [] {}, D3DPT_TRIANGLELIST, 62, 1},
      {"too many triangles", [] {}, D3DPT_TRIANGLELIST, 0, 22},
      {"huge count", [] {}, D3DPT_TRIANGLELIST, 0xFFFFFFF0u, 0x7FFFFFFFu},
      {"no triangles", [] {}, D3DPT_TRIANGLELIST, 0, 0},
      {"triangle strip", [] {}, D3DPRIMITIVETYPE(5), 0, 1},
  };
  for (const auto& c : cases) {
    c.breakIt();
    EXPECT_EQ(device_->DrawPrimitive(c.type, c.start, c.count), D3DERR_INVALIDCALL) << c.name;
    // Must come before the state is restored and the good draw made, as that draw would be refused
    // while the buffer is locked.
    if (locked != nullptr) {
      buffer_->Unlock();
      locked = nullptr;
    }
    // Everything back as it was; the last vertex of the buffer is 63.
    ASSERT_EQ(device_->SetPixelShader(copy_.get()), D3D_OK);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration_.get()), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer_.get(), 0, sizeof(Vertex)), D3D_OK);
    // Starts at vertex 61 and uses 61, 62 and 63, the last triangle that fits. Its success shows
    // that the broken item was the reason for the refusal, and that nothing carries over to the
    // next case.
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 61, 1), D3D_OK) << c.name;
  }
  // Stream 0 is the one stream there is. A stride of 0 is refused with a buffer, though it is what
  // goes with null when the stream is cleared.
  EXPECT_EQ(device_->SetStreamSource(1, buffer_.get(), 0, 144), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetStreamSource(0, buffer_.get(), 0, 0), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DeviceTest, ScenesAndRenderStatesAreBookkeeping) {
  // A scene must be begun before it is ended, and scenes do not nest. The refused second
  // BeginScene leaves the first one open, so the EndScene after it succeeds.
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, 0), D3D_OK);
  EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, 1), D3D_OK);
  // The depth test takes 0 or 1 and no other value, and it is the one render state this test finds
  // accepted.
  EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATETYPE(22), 1), D3DERR_INVALIDCALL);  // cull mode
}

// ------------------------------------------------------------ event queries

TEST_F(D3D9DeviceTest, OnlyEventQueriesAreMade) {
  // A null output pointer asks whether the query type is supported without creating one.
  EXPECT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);
  IDirect3DQuery9* query = nullptr;
  EXPECT_EQ(device_->CreateQuery(D3DQUERYTYPE(9), &query), D3DERR_NOTAVAILABLE);  // occlusion
  EXPECT_EQ(query, nullptr);
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  Ref<IDirect3DQuery9> event(query);
  // Never issued: nothing to wait for.
  BOOL done = 0;
  // The answer comes in two ways, the S_OK result and the BOOL, and both must say done.
  EXPECT_EQ(event->GetData(&done, sizeof done, 0), S_OK);
  EXPECT_EQ(done, 1);
  // Only the end of a batch is issued; data needs room for a BOOL; the only
  // flag is the flush.
  EXPECT_EQ(event->Issue(1u << 1), D3DERR_INVALIDCALL);  // D3DISSUE_BEGIN
  // One byte is less than a BOOL, and null data with a size has nowhere to write. Null with a size
  // of 0 is a plain poll, so in the last call it is the unknown flag that is refused.
  EXPECT_EQ(event->GetData(&done, 1, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(event->GetData(nullptr, sizeof done, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(event->GetData(nullptr, 0, 2), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DrawTest, AnEventQueryIsDoneOnceTheDrawsIssuedBeforeItHaveRun) {
  // Large enough that 16 copies of about a million pixels each give the driver real work, so a
  // poll may well find it unfinished.
  constexpr UINT kSide = 1024;
  Ref<IDirect3DTexture9> from = target(kSide, kSide, 3.0f);
  Ref<IDirect3DTexture9> to = target(kSide, kSide);
  setTarget(0, to.get());
  ASSERT_EQ(device_->SetTexture(0, from.get()), D3D_OK);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  Ref<IDirect3DQuery9> event(query);
  // The second round issues the same query again, which must start a new wait and not keep the old
  // answer.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 16; ++i) draw(coveringTriangle(kSide, kSide, 0, kSide, 0, kSide));
    // Issued after the draws, so its completion stands for all of them.
    ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
    // Polled with the flush, the query is done in the end (how many polls
    // say "not yet" depends on the driver's pace).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HRESULT answer;
    // S_FALSE means not yet, and any other answer ends the loop. The flush hands the queued
    // commands to the driver; without it they might not start while the loop waits. After 60
    // seconds the loop gives up and the check below fails instead of hanging.
    while ((answer = event->GetData(nullptr, 0, D3DGETDATA_FLUSH)) == S_FALSE &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(answer, S_OK);
    // Done stays done until the query is issued again.
    EXPECT_EQ(event->GetData(nullptr, 0, 0), S_OK);
  }
  EXPECT_EQ(download(to.get(), kSide, kSide, D3DFMT_A32B32G32R32F)[0], 3.0f);
  // A query released while issued lets go of its fence.
  ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
  // Destroys the query while its last issue may still be pending; the test passes if this and the
  // fixture's teardown go through.
  event.reset();
}

// ------------------------------------------------------- reference counts

TEST_F(D3D9DrawTest, ReferencesFollowCOMRulesInAnyReleaseOrder) {
  Ref<IDirect3DTexture9> output = target(2, 2);
  // Takes the pointer out of its Ref without giving up the reference, so the test holds one
  // reference and can follow the count by hand.
  IDirect3DTexture9* t = texture(2, 2, D3DFMT_A32B32G32R32F).release();
  EXPECT_EQ(t->AddRef(), 2u);
  EXPECT_EQ(t->Release(), 1u);
  IDirect3DSurface9* surface = nullptr;
  IDirect3DSurface9* again = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &surface), D3D_OK);
  ASSERT_EQ(t->GetSurfaceLevel(0, &again), D3D_OK);
  // Both calls return the same surface object with a reference each, so giving one back leaves a
  // count of 1.
  EXPECT_EQ(surface, again);
  EXPECT_EQ(again->Release(), 1u);
  EXPECT_EQ(t->GetSurfaceLevel(1, &again), D3DERR_INVALIDCALL);
  // The surface keeps its texture: drawn into after the texture's release.
  EXPECT_EQ(t->Release(), 0u);
  // The texture's own count has reached 0, so the surface reference is what keeps the texels
  // alive. The pointer t must not be used from here on.
  ASSERT_EQ(device_->SetRenderTarget(0, surface), D3D_OK);
  Ref<IDirect3DPixelShader9> shader = pixelShader("ps_2_0\ndef c0, 4, 3, 2, 1\nmov oC0, c0\n");
  ASSERT_EQ(device_->SetPixelShader(shader.get()), D3D_OK);
  // A bound shader outlives its client's release.
  EXPECT_EQ(shader.release()->Release(), 0u);
  draw(coveringTriangle(2, 2, 0, 2, 0, 2));
  Ref<IDirect3DSurface9> system = systemSurface(2, 2, D3DFMT_A32B32G32R32F);
  // Read through the surface directly, since the download helper starts from a texture, and that
  // has been released.
  ASSERT_EQ(device_->GetRenderTargetData(surface, system.get()), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(system->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 4 is the first component of the second pixel, which the shader set to 4.
  EXPECT_EQ(static_cast<float*>(locked.pBits)[4], 4.0f);
  ASSERT_EQ(system->UnlockRect(), D3D_OK);
  EXPECT_EQ(surface->Release(), 0u);  // still render target 0

  // The device goes first; its objects still work and go after it.
  EXPECT_EQ(device_.release()->Release(), 0u);
  // The fixture's Refs are now empty, so teardown does not release the device or the Direct3D
  // object again. The count of 0 here does not wait for the objects that are still in use below.
  EXPECT_EQ(direct3d_.release()->Release(), 0u);
  // The surface and the vertex buffer were made by the released device and are still held by the
  // test, so they must keep whatever they need from it until their own release.
  ASSERT_EQ(system->LockRect(&locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(system->UnlockRect(), D3D_OK);
  void* data = nullptr;
  EXPECT_EQ(buffer_->Lock(0, 0, &data, 0), D3D_OK);
  EXPECT_EQ(buffer_->Unlock(), D3D_OK);
}

// ------------------------------------------------------------ call record

TEST_F(D3D9DrawTest, TheTraceRecordsCallsAndDrawnVertices) {
  // Made before the recording starts, so the creation and the upload inside target() are not in
  // the list.
  Ref<IDirect3DTexture9> output = target(4, 2);
  Ref<IDirect3DSurface9> system = systemSurface(4, 2, D3DFMT_A32B32G32R32F);
  IDirect3DSurface9* surface = nullptr;
  const Triangle triangle = coveringTriangle(4, 2, 0, 4, 0, 2);
  D3D9Trace trace;
  // From here the calls are written into the local trace. It has to be detached before the trace
  // goes out of scope, which the matching call with nullptr does.
  kestrel_platform::setD3D9Trace(&trace);
  // Takes the surface directly and not through surfaceOf, whose Ref would release it at the end of
  // the statement and add a call to the record at that point.
  ASSERT_EQ(output->GetSurfaceLevel(0, &surface), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), D3D_OK);
  setViewport(1, 0, 3, 2);
  ASSERT_EQ(device_->SetTexture(2, output.get()), D3D_OK);
  void* data = nullptr;
  // The buffer is filled and bound by hand, stream before declaration; writeVertices binds them
  // the other way round, which would not match the expected order.
  ASSERT_EQ(buffer_->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
  std::memcpy(data, triangle.data(), sizeof triangle);
  ASSERT_EQ(buffer_->Unlock(), D3D_OK);
  ASSERT_EQ(device_->SetStreamSource(0, buffer_.get(), 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device_->SetVertexDeclaration(declaration_.get()), D3D_OK);
  // No scene is begun, so the record has no scene calls.
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  ASSERT_EQ(device_->GetRenderTargetData(surface, system.get()), D3D_OK);
  D3DLOCKED_RECT locked{};
  // A part of the surface, to show that the record holds the rectangle asked for; the flags value
  // 16 in the expected line is D3DLOCK_READONLY. The later lock with a null rectangle is recorded
  // as the whole surface, (0, 0, 4, 2).
  const RECT rect{1, 0, 3, 1};
  ASSERT_EQ(system->LockRect(&locked, &rect, D3DLOCK_READONLY), D3D_OK);
  ASSERT_EQ(system->UnlockRect(), D3D_OK);
  EXPECT_EQ(system->LockRect(&locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(system->UnlockRect(), D3D_OK);
  EXPECT_EQ(surface->Release(), 0u);  // render target 0 holds it still
  kestrel_platform::setD3D9Trace(nullptr);
  // Made after recording stopped, so it must not appear, although the earlier SetTexture does.
  EXPECT_EQ(device_->SetTexture(2, nullptr), D3D_OK);

  // The exact sequence, compared as a whole, so a missing, extra or reordered call fails. Some
  // calls are recorded with their arguments and others by name alone.
  const std::vector<std::string> expected = {
      "IDirect3DTexture9::GetSurfaceLevel",
      "IDirect3DDevice9::SetRenderTarget 0",
      "IDirect3DDevice9::SetViewport (1, 0, 3, 2)",
      "IDirect3DDevice9::SetTexture 2",
      "IDirect3DVertexBuffer9::Lock",
      "IDirect3DVertexBuffer9::Unlock",
      "IDirect3DDevice9::SetStreamSource",
      "IDirect3DDevice9::SetVertexDeclaration",
      "IDirect3DDevice9::DrawPrimitive",
      "IDirect3DDevice9::GetRenderTargetData",
      "SystemSurface::LockRect (1, 0, 3, 1) flags 16",
      "SystemSurface::UnlockRect",
      "SystemSurface::LockRect (0, 0, 4, 2) flags 0",
      "SystemSurface::UnlockRect",
      "TargetSurface::Release",
  };
  EXPECT_EQ(trace.calls, expected);
  // Position, then texture coordinates 0 to 7, for each of the 3 vertices.
  ASSERT_EQ(trace.vertices.size(), 1u);
  // One draw gives one entry of floats: 3 vertices of 144 / 4 = 36 floats, 108 in all. That is the
  // size of the triangle, so the bytes can be compared directly with what was written to the
  // buffer.
  ASSERT_EQ(trace.vertices[0].size(), 3u * 36);
  EXPECT_EQ(std::memcmp(trace.vertices[0].data(), triangle.data(), sizeof triangle), 0);
}

}  // namespace
