// The translation of the Direct3D 9 stand-in's shader programs into ARB
// programs: the text of a few small programs, and on the machine's real
// driver every instruction, modifier, register binding and convention
// against Direct3D 9's definition of it, computed here on the CPU.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/shader/d3d9shadercode.h"
#include "platform/gl/egldisplay.h"
#include "platform/gl/glextapi.h"

namespace {

using kestrel_platform::shadercode::DclUsage;
using kestrel_platform::shadercode::Destination;
using kestrel_platform::shadercode::Instruction;
using kestrel_platform::shadercode::Opcode;
using kestrel_platform::shadercode::Profile;
using kestrel_platform::shadercode::Program;
using kestrel_platform::shadercode::RegFile;
using kestrel_platform::shadercode::Source;
using kestrel_platform::shadercode::translateToARB;

using Vec4 = std::array<float, 4>;

// The infinity and the NaN exercise the IEEE special cases of the instruction tests. kDenormal is
// five times the smallest subnormal, so its bit pattern is 0x00000005.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDenormal = std::numeric_limits<float>::denorm_min() * 5;

// --- Programs, written the way the assembler would encode them ---

// A Direct3D swizzle ("xy" means .xyyy; none is identity).
std::uint8_t swizzleOf(const char* text) {
  const std::size_t length = std::strlen(text);
  // Identity: two bits per component with x lowest, so x, y, z, w are 0, 1, 2, 3 and pack to 11 10
  // 01 00, which is 0xE4.
  if (length == 0) return 0xE4;
  std::uint8_t swizzle = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Short text repeats its last letter. For "xy" the four picks are x, y, y, y, giving 0 | 1 <<
    // 2 | 1 << 4 | 1 << 6 = 0x54.
    const char name = text[i < length ? i : length - 1];
    // The letter's offset in "xyzw" is its component number. The text must hold just those four
    // letters, since strchr gives null for others and the subtraction would mean nothing.
    const auto component = static_cast<unsigned>(std::strchr("xyzw", name) - "xyzw");
    swizzle = static_cast<std::uint8_t>(swizzle | component << (2 * i));
  }
  return swizzle;
}

// Packs a write mask with bit 0 for x up to bit 3 for w, so "xz" is 1 | 4 = 5. Unlike a swizzle,
// the order of the letters does not matter and a repeated letter changes nothing.
std::uint8_t maskOf(const char* text) {
  // No mask means that the whole register is written.
  if (*text == '\0') return 0xF;
  std::uint8_t mask = 0;
  for (; *text != '\0'; ++text) {
    mask = static_cast<std::uint8_t>(mask | 1u << (std::strchr("xyzw", *text) - "xyzw"));
  }
  return mask;
}

// Builds a plain source operand. The negate and absolute flags keep the defaults of Source; neg()
// and absOf() set them afterwards.
Source src(RegFile file, std::uint32_t number, const char* swizzle = "") {
  Source source;
  source.reg = {file, number};
  source.swizzle = swizzleOf(swizzle);
  return source;
}
// One-letter builders named after the assembler's register prefixes, so that the programs below
// read much like assembly: mul r0, c0, c1 is op(Opcode::Mul, rDst(0), {c(0), c(1)}).
Source r(std::uint32_t n, const char* swizzle = "") { return src(RegFile::Temp, n, swizzle); }
Source c(std::uint32_t n, const char* swizzle = "") { return src(RegFile::Const, n, swizzle); }
Source t(std::uint32_t n, const char* swizzle = "") { return src(RegFile::Texture, n, swizzle); }
Source v(std::uint32_t n, const char* swizzle = "") { return src(RegFile::Input, n, swizzle); }
Source s(std::uint32_t n) { return src(RegFile::Sampler, n); }
// Works on its own copy of the source and just sets a flag, so nesting order with absOf() makes no
// difference: neg(absOf(x)) and absOf(neg(x)) both mean -|x|, because read() applies the absolute
// value first.
Source neg(Source source) {
  source.negate = true;
  return source;
}
Source absOf(Source source) {
  source.absolute = true;
  return source;
}

// An empty mask becomes 0xF, a write to all four components.
Destination dst(RegFile file, std::uint32_t number, const char* mask = "") {
  Destination dest;
  dest.reg = {file, number};
  dest.mask = maskOf(mask);
  return dest;
}
Destination rDst(std::uint32_t n, const char* mask = "") { return dst(RegFile::Temp, n, mask); }
Destination oC(std::uint32_t n) { return dst(RegFile::ColorOut, n); }
// Marks the destination as _sat: the result is clamped to 0..1 before the mask picks the
// components to write.
Destination sat(Destination dest) {
  dest.saturate = true;
  return dest;
}

// Builds an ordinary instruction. The sources go in operand order, which direct3DResult() relies
// on when it hands them to direct3D() as a, b and c.
Instruction op(Opcode opcode, Destination dest, std::vector<Source> sources) {
  Instruction instruction;
  instruction.op = opcode;
  instruction.dest = dest;
  instruction.sources = std::move(sources);
  return instruction;
}
// The tested register is held as a source here and the destination is left at its default,
// although the token form of texkill names that register as a destination.
Instruction texkill(Source source) {
  Instruction instruction;
  instruction.op = Opcode::Texkill;
  instruction.sources = {source};
  return instruction;
}
// A def carries its four floats in `values` rather than in sources; the destination names the
// constant register it fills.
Instruction def(std::uint32_t n, Vec4 values) {
  Instruction instruction;
  instruction.op = Opcode::Def;
  instruction.dest = dst(RegFile::Const, n);
  std::copy(values.begin(), values.end(), instruction.values);
  return instruction;
}
// Builds a declaration: the destination is the register declared, while usage and index say what
// feeds it. For example, dcl(RegFile::Input, 2, DclUsage::Texcoord, 5) is dcl_texcoord5 v2.
Instruction dcl(RegFile file, std::uint32_t n, DclUsage usage, std::uint32_t index = 0,
                const char* mask = "") {
  Instruction instruction;
  instruction.op = Opcode::Dcl;
  instruction.dest = dst(file, n, mask);
  instruction.usage = usage;
  instruction.usageIndex = index;
  return instruction;
}

// The device's two passthrough shaders.
const char kPassthroughVertexText[] =
    "vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
    "dcl_texcoord3 v4\ndcl_texcoord4 v5\ndcl_texcoord5 v6\ndcl_texcoord6 v7\ndcl_texcoord7 v8\n"
    "mov oPos, v0\nmov oT0, v1\nmov oT1, v2\nmov oT2, v3\nmov oT3, v4\nmov oT4, v5\n"
    "mov oT5, v6\nmov oT6, v7\nmov oT7, v8\n";
// The pixel half is checked as text in the first test below; the vertex half is run on the driver
// by the pixel centre test.
const char kPassthroughPixelText[] =
    "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";

// The program D3DXAssembleShader makes of `text`, decoded as the device
// decodes it.
Program assemble(const char* text) {
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  Program program;
  const HRESULT result = D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr,
                                            nullptr, 0, &code, &errors);
  // Error text counts as a failure even if the call succeeds. The failure does not end the
  // function, so the buffer is released and the result is still looked at.
  if (errors != nullptr) {
    ADD_FAILURE() << static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  // ADD_FAILURE rather than ASSERT, because gtest's fatal assertions can be used only in functions
  // that return void. The caller gets a default Program and goes on, with the test already marked
  // as failed.
  if (result != D3D_OK || code == nullptr) {
    ADD_FAILURE() << "cannot assemble " << text;
    return program;
  }
  std::string error;
  // The buffer gives its size in bytes while decode() counts 32-bit tokens, hence the division by
  // 4.
  EXPECT_TRUE(kestrel_platform::shadercode::decode(
      static_cast<const std::uint32_t*>(code->GetBufferPointer()), code->GetBufferSize() / 4,
      &program, &error))
      << error;
  code->Release();
  return program;
}

// --- The text ---

TEST(D3D9TranslateTextTest, PassthroughPixelShader) {
  const Program program = assemble(kPassthroughPixelText);
  // The two declarations turn into the ATTRIB line and into the 2D target of TEX, and the sampler
  // number becomes the texture unit. The .xy on the declaration of t0 leaves no trace in the text.
  EXPECT_EQ(translateToARB(program),
            "!!ARBfp1.0\n"
            "ATTRIB t0 = fragment.texcoord[0];\n"
            "OUTPUT oC0 = result.color;\n"
            "TEMP r0;\n"
            "TEX r0, t0, texture[0], 2D;\n"
            "MOV oC0, r0;\n"
            "END\n");
}

TEST(D3D9TranslateTextTest, ModifiersConstantsAndScratch) {
  // One program that needs each kind of scratch register: cmp needs a condition, _abs needs a
  // temporary because it becomes an ABS instruction of its own, and log takes the absolute value
  // of its operand without being asked. c0 has no def and so comes from program.env, while c2 has
  // one and becomes a literal.
  const Program program{
      Profile::PS_3_0,
      {def(2, {1e10f, -0.0f, 0.5f, 3.0f}),
       dcl(RegFile::Input, 1, DclUsage::Color, 1),
       dcl(RegFile::Sampler, 3, DclUsage::SamplerCube),
       op(Opcode::Cmp, sat(rDst(4, "xz")), {neg(c(0, "wzyx")), c(2), absOf(v(1, "y"))}),
       op(Opcode::Log, rDst(1, "w"), {neg(c(2, "z"))}),
       op(Opcode::Texld, oC(1), {r(4), s(3)}),
       texkill(r(1, "wzyx"))}};
  // ARB's CMP picks its second operand when the first is below zero, whereas Direct3D's cmp picks
  // it when the first is at least zero. SGE therefore makes a 1 or 0, and its negation -1 or 0
  // drives CMP; a NaN gives 0 and so picks the last operand. The scratch names follow the operand
  // position: srcAbs2 is cmp's third source, srcAbs0 log's first. KIL tests four components, so
  // .wzyx becomes .wzyy, which repeats the third and leaves the fourth out.
  EXPECT_EQ(translateToARB(program),
            "!!ARBfp1.0\n"
            "OPTION ARB_draw_buffers;\n"
            "PARAM c0 = program.env[0];\n"
            "PARAM c2 = {1e+10, -0.0, 0.5, 3.0};\n"
            "ATTRIB v1 = fragment.color.secondary;\n"
            "OUTPUT oC1 = result.color[1];\n"
            "TEMP r1;\n"
            "TEMP r4;\n"
            "TEMP condition;\n"
            "TEMP srcAbs0;\n"
            "TEMP srcAbs2;\n"
            "ABS srcAbs2, v1.y;\n"
            "SGE condition, -c0.wzyx, {0.0, 0.0, 0.0, 0.0};\n"
            "CMP_SAT r4.xz, -condition, c2, srcAbs2;\n"
            "ABS srcAbs0, c2.z;\n"
            "LG2 r1.w, srcAbs0.x;\n"
            "TEX oC1, r4, texture[3], CUBE;\n"
            "KIL r1.wzyy;\n"
            "END\n");
}

TEST(D3D9TranslateTextTest, VertexProgramConvertsThePosition) {
  // The inputs are bound by usage and not by register number: position is attribute 0 and texcoord
  // n is attribute n + 1, so v2, declared as texcoord5, reads vertex.attrib[6].
  const Program program{Profile::VS_1_1,
                        {dcl(RegFile::Input, 0, DclUsage::Position),
                         dcl(RegFile::Input, 2, DclUsage::Texcoord, 5),
                         op(Opcode::Mov, dst(RegFile::PositionOut, 0), {v(0)}),
                         op(Opcode::Mul, dst(RegFile::TexcoordOut, 5, "xy"), {v(2), c(7)}),
                         op(Opcode::Rcp, dst(RegFile::ColorAttrOut, 1), {v(2, "w")})}};
  // oPos is a temporary because the closing lines read it back, and ARB result registers can only
  // be written. Those lines shift x and y by pixelSize times w, flip y, and turn Direct3D's depth
  // range 0..w into OpenGL's -w..w as 2z - w: z = 0 gives -w and z = w gives w.
  EXPECT_EQ(translateToARB(program),
            "!!ARBvp1.0\n"
            "PARAM c7 = program.env[7];\n"
            "PARAM pixelSize = program.local[0];\n"
            "ATTRIB v0 = vertex.attrib[0];\n"
            "ATTRIB v2 = vertex.attrib[6];\n"
            "OUTPUT oT5 = result.texcoord[5];\n"
            "OUTPUT oD1 = result.color.secondary;\n"
            "TEMP oPos;\n"
            "MOV oPos, v0;\n"
            "MUL oT5.xy, v2, c7;\n"
            "RCP oD1, v2.w;\n"
            "MAD result.position.x, oPos.w, pixelSize.x, oPos.x;\n"
            "MAD result.position.y, oPos.w, pixelSize.y, -oPos.y;\n"
            "ADD oPos.z, oPos.z, oPos.z;\n"
            "SUB result.position.z, oPos.z, oPos.w;\n"
            "MOV result.position.w, oPos.w;\n"
            "END\n");
}

TEST(D3D9TranslateTextTest, DepthGoesThroughItsTemporary) {
  // Direct3D takes the depth from oDepth.x, while ARB expects it in the z component of
  // result.depth. The value is collected in a temporary and moved across at the end: c1.y goes to
  // oDepth.x and then to result.depth.z.
  const Program program{Profile::PS_2_0,
                        {op(Opcode::Mov, dst(RegFile::DepthOut, 0, "x"), {c(1, "y")}),
                         op(Opcode::Mov, oC(0), {c(1)})}};
  EXPECT_EQ(translateToARB(program),
            "!!ARBfp1.0\n"
            "PARAM c1 = program.env[1];\n"
            "OUTPUT oC0 = result.color;\n"
            "TEMP oDepth;\n"
            "MOV oDepth.x, c1.y;\n"
            "MOV oC0, c1;\n"
            "MOV result.depth.z, oDepth.x;\n"
            "END\n");
}

// --- The driver ---

// The entry points beyond GL 1.1 that the tests call.
const kestrel_platform::GLExtFunctionTable& glExt = kestrel_platform::gGLExtAPI;

// One pixel's inputs: constants for program.env, texture coordinates and
// colours for the fixed-function vertex stage, and an optional RGBA32F
// texture on unit 0.
struct PixelInputs {
  // Element i becomes program.env[i], which is what the translated text reads for a constant
  // register c<i> that has no def.
  std::vector<Vec4> env;
  // Element i is sent to texture unit i and arrives as texture coordinate set i.
  std::vector<Vec4> texcoords;
  Vec4 color{0, 0, 0, 0};
  // Only the first three components reach the driver, since drawPixel() sends this with
  // SecondaryColor3fv.
  Vec4 secondary{0, 0, 0, 0};
  int textureWidth = 0;
  int textureHeight = 0;
  // Four floats per texel, row 0 first. When this is empty no texture is made, and the width and
  // height above are not looked at.
  std::vector<float> texels;
};

// Exact in a float and unlike the values the tests write, so a pixel that still holds it was not
// drawn. The texkill test depends on this to recognise a killed pixel.
const Vec4 kCleared = {-1234.5f, -1234.5f, -1234.5f, -1234.5f};

// Tests on the machine's driver: one context for the whole program.
class D3D9TranslateDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Creation is not checked here; SetUp() tests valid(), so a machine without a usable context
    // fails in each test with the reason printed.
    context_ = new kestrel_platform::GLContext(kestrel_platform::GLContext::create());
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp() makes gtest skip the test body, so the bodies can call OpenGL
    // without checking the context again.
    ASSERT_TRUE(context_->valid() && context_->makeCurrent())
        << kestrel_platform::eglFailureReason();
    // The extension functions are called through pointers, so they are checked first: a null one
    // then fails with its name instead of crashing in the middle of a draw.
    const std::pair<const char*, bool> entries[] = {
        {"glGenProgramsARB", glExt.GenProgramsARB != nullptr},
        {"glDeleteProgramsARB", glExt.DeleteProgramsARB != nullptr},
        {"glBindProgramARB", glExt.BindProgramARB != nullptr},
        {"glProgramStringARB", glExt.ProgramStringARB != nullptr},
        {"glProgramEnvParameter4fvARB", glExt.ProgramEnvParameter4fvARB != nullptr},
        {"glProgramLocalParameter4fvARB", glExt.ProgramLocalParameter4fvARB != nullptr},
        {"glVertexAttrib4fvARB", glExt.VertexAttrib4fvARB != nullptr},
        {"glGenFramebuffers", glExt.GenFramebuffers != nullptr},
        {"glDeleteFramebuffers", glExt.DeleteFramebuffers != nullptr},
        {"glBindFramebuffer", glExt.BindFramebuffer != nullptr},
        {"glFramebufferTexture2D", glExt.FramebufferTexture2D != nullptr},
        {"glCheckFramebufferStatus", glExt.CheckFramebufferStatus != nullptr},
        {"glDrawBuffers", glExt.DrawBuffers != nullptr},
        {"glActiveTexture", glExt.ActiveTexture != nullptr},
        {"glMultiTexCoord4fv", glExt.MultiTexCoord4fv != nullptr},
        {"glSecondaryColor3fv", glExt.SecondaryColor3fv != nullptr},
    };
    for (const auto& entry : entries) ASSERT_TRUE(entry.second) << entry.first;
  }

  // The translated program, loaded and bound; 0 (with a failure) when the
  // driver rejects the text.
  static GLuint load(const Program& program) {
    const std::string text = translateToARB(program);
    // Whatever is not VS_1_1 is loaded as a fragment program. The new program stays bound to its
    // target on return, and callers depend on that when they set its parameters and draw.
    const GLenum target =
        program.profile == Profile::VS_1_1 ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
    GLuint id = 0;
    glExt.GenProgramsARB(1, &id);
    glExt.BindProgramARB(target, id);
    glExt.ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()),
                          text.data());
    GLint position = 0;
    // The error position is -1 when the driver accepted the text; otherwise it is the offset in
    // the text where parsing stopped.
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    // OpenGL keeps an error until it is read, so one left over from an earlier call would also be
    // reported as a rejection here.
    const GLenum error = glGetError();
    if (position != -1 || error != GL_NO_ERROR) {
      ADD_FAILURE() << "rejected at " << position << ": "
                    << reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB))
                    << "\n" << text;
      glExt.DeleteProgramsARB(1, &id);
      // 0 is not a name that GenProgramsARB hands out, so callers can use it as the sign of
      // failure.
      return 0;
    }
    return id;
  }

  // Makes a single-level texture and leaves it bound to the 2D target of the active unit,
  // replacing what was bound there. Null data reserves the storage without filling it.
  static GLuint newTexture(GLint format, int width, int height, GLenum type, const float* data) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter expects mipmaps. With just level 0 present the texture would
    // be incomplete, so the filter has to be set even for a texture that is drawn to. Nearest also
    // makes a sample return a texel's exact bits.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The format has two uses here: GL_RGBA32F for colour, with anything else treated as a depth
    // format.
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0,
                 format == GL_RGBA32F ? GL_RGBA : GL_DEPTH_COMPONENT, type, data);
    return texture;
  }

  // A width x height framebuffer object with `outputs` RGBA32F colour
  // textures, cleared to kCleared, and a 32-bit float depth texture cleared
  // to 1.
  struct Target {
    GLuint framebuffer = 0;
    // Element i is the texture on colour attachment i, which is where the shader output oC<i>
    // lands.
    std::vector<GLuint> colors;
    GLuint depth = 0;
    int width = 0;
    int height = 0;
  };
  // Leaves the new framebuffer bound and the viewport set to its size, so a caller can draw
  // straight away. The last texture it makes, the depth one, also stays bound to the active unit.
  static Target newTarget(int width, int height, int outputs) {
    Target target;
    target.width = width;
    target.height = height;
    glExt.GenFramebuffers(1, &target.framebuffer);
    glExt.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    std::vector<GLenum> buffers;
    for (int i = 0; i < outputs; ++i) {
      target.colors.push_back(newTexture(GL_RGBA32F, width, height, GL_FLOAT, nullptr));
      buffers.push_back(static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i));
      glExt.FramebufferTexture2D(GL_FRAMEBUFFER, buffers.back(), GL_TEXTURE_2D, target.colors.back(),
                                0);
    }
    target.depth = newTexture(GL_DEPTH_COMPONENT32F, width, height, GL_FLOAT, nullptr);
    glExt.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, target.depth, 0);
    EXPECT_EQ(glExt.CheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // This has to come before the clear: glClear fills only the enabled draw buffers, and a new
    // framebuffer starts with just the first attachment enabled.
    glExt.DrawBuffers(outputs, buffers.data());
    glClearColor(kCleared[0], kCleared[1], kCleared[2], kCleared[3]);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    return target;
  }
  // Call this after the last readback, since the read functions take their pixels from the bound
  // framebuffer. The names in `target` are not reset and must not be used afterwards.
  static void deleteTarget(Target& target) {
    glExt.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glExt.DeleteFramebuffers(1, &target.framebuffer);
    glDeleteTextures(static_cast<GLsizei>(target.colors.size()), target.colors.data());
    glDeleteTextures(1, &target.depth);
  }
  // Reads from the framebuffer that is bound and uses `target` just for its size, so the target
  // must still be the bound one. Rows come back from OpenGL's row 0 upwards: pixel (i, j) is
  // element j * width + i.
  static std::vector<Vec4> readColors(const Target& target, int output) {
    std::vector<Vec4> texels(static_cast<std::size_t>(target.width * target.height));
    glReadBuffer(static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + output));
    glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_FLOAT, texels.data());
    return texels;
  }
  static std::vector<float> readDepth(const Target& target) {
    std::vector<float> depth(static_cast<std::size_t>(target.width * target.height));
    glReadPixels(0, 0, target.width, target.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    return depth;
  }

  struct PixelResult {
    // Stays empty when the program did not load. Callers therefore assert the size before they
    // index it.
    std::vector<Vec4> colors;  // one per output
    float depth = 0;
  };
  // Draws one pixel with the translated pixel shader over the fixed-function
  // vertex stage, depth test on and always passing.
  static PixelResult drawPixel(const Program& pixelShader, const PixelInputs& in,
                               int outputs = 1) {
    PixelResult result;
    const GLuint program = load(pixelShader);
    if (program == 0) return result;
    // Environment parameters belong to the target and not to one program, so values set by an
    // earlier draw remain until they are overwritten.
    for (std::size_t i = 0; i < in.env.size(); ++i) {
      glExt.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(i),
                                     in.env[i].data());
    }
    // The target must be made before the sampled texture. newTarget() leaves its depth texture
    // bound to the active unit, and the texture made next takes that place on unit 0, where the
    // shader samples it.
    Target target = newTarget(1, 1, outputs);
    GLuint texture = 0;
    if (!in.texels.empty()) {
      glExt.ActiveTexture(GL_TEXTURE0);
      texture = newTexture(GL_RGBA32F, in.textureWidth, in.textureHeight, GL_FLOAT,
                           in.texels.data());
    }
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    // OpenGL writes depth only while the depth test is enabled. Without this the depth read back
    // would be the cleared 1 whatever the shader put in oDepth; GL_ALWAYS lets the pixel pass in
    // any case.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    // One oversized triangle covers the whole clip square, as its long edge runs through (1, 1).
    // Since the three vertices get identical attributes, the pixel sees those values without a
    // gradient.
    const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    glBegin(GL_TRIANGLES);
    for (const auto& corner : corners) {
      // The attributes have to be set before glVertex2fv, which is the call that emits the vertex
      // with the current values.
      for (std::size_t i = 0; i < in.texcoords.size(); ++i) {
        glExt.MultiTexCoord4fv(static_cast<GLenum>(GL_TEXTURE0 + i), in.texcoords[i].data());
      }
      glColor4fv(in.color.data());
      glExt.SecondaryColor3fv(in.secondary.data());
      glVertex2fv(corner);
    }
    glEnd();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // Colours and depth are read while the target is still bound; deleteTarget() below unbinds it.
    for (int i = 0; i < outputs; ++i) result.colors.push_back(readColors(target, i)[0]);
    result.depth = readDepth(target)[0];
    deleteTarget(target);
    if (texture != 0) glDeleteTextures(1, &texture);
    glExt.DeleteProgramsARB(1, &program);
    // Catches an error from any of the calls since load() last read the error flag.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return result;
  }

  static kestrel_platform::GLContext* context_;
};

kestrel_platform::GLContext* D3D9TranslateDriverTest::context_ = nullptr;

// Copies the bytes because reading a float through an integer pointer would break C++'s aliasing
// rules.
std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Bit for bit, every NaN counting as the same.
bool sameFloat(float a, float b) {
  // Comparing the bits tells -0 (0x80000000) from +0 (0), which == would not. The payload and sign
  // of a NaN are ignored.
  return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

// Within `relative` of b; infinities, zeros and NaNs exactly.
bool nearFloat(float a, float b, float relative) {
  // b is the expected value, so the check is not symmetric. With b = 0.5 and a tolerance of 2^-20,
  // a may be off by about 4.8e-7. A NaN in a against an ordinary b fails, because the comparison
  // below is then false.
  if (std::isnan(b) || std::isinf(b) || b == 0.0f) return sameFloat(a, b);
  return std::fabs(a - b) <= relative * std::fabs(b);
}

std::string describe(const Vec4& v) {
  char text[160];
  // Nine significant digits are enough to tell any two floats apart, and the bit patterns show the
  // sign of a zero and the payload of a NaN. A number takes at most 15 characters, so the line
  // fits in the buffer.
  std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g, %.9g) [%08x %08x %08x %08x]",
                static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                static_cast<double>(v[3]), bitsOf(v[0]), bitsOf(v[1]), bitsOf(v[2]), bitsOf(v[3]));
  return text;
}

// With `signedZeros` false, -0 and +0 count as the same.
void expectSame(const Vec4& actual, const Vec4& expected, float relative = 0,
                bool signedZeros = true) {
  bool same = true;
  for (int i = 0; i < 4; ++i) {
    // Two zeros of either sign match here, before the bitwise comparison could reject them.
    if (!signedZeros && actual[i] == 0.0f && expected[i] == 0.0f) continue;
    // A tolerance of 0 asks for identical bits and not merely for equal values.
    same = same && (relative == 0 ? sameFloat(actual[i], expected[i])
                                  : nearFloat(actual[i], expected[i], relative));
  }
  EXPECT_TRUE(same) << "actual   " << describe(actual) << "\nexpected " << describe(expected);
}

// --- Direct3D 9's definition of each instruction, on the CPU ---

// A source as the instruction sees it: swizzled, then |x|, then negated.
Vec4 read(const Source& source, const Vec4& value) {
  Vec4 result;
  for (unsigned i = 0; i < 4; ++i) {
    // Two bits of the swizzle choose the component to read. For "wzyx", 0x1B, the lowest two bits
    // are 3, so result x comes from w.
    float x = value[(source.swizzle >> (2 * i)) & 3];
    // The absolute value comes before the negation, so with both flags set the result is -|x|.
    if (source.absolute) x = std::fabs(x);
    result[i] = source.negate ? -x : x;
  }
  return result;
}

Vec4 splat(float x) { return {x, x, x, x}; }

// Computes a whole result before saturation and mask. The operands come already swizzled and
// modified, and those an instruction does not have are zero. The scalar instructions and dot
// products return from the first switch; the rest go component by component.
Vec4 direct3D(Opcode opcode, const Vec4& a, const Vec4& b, const Vec4& c) {
  Vec4 d{};
  switch (opcode) {
    // Scalar instructions read just the first component after the swizzle and copy the result to
    // all four: for c0.y, a[0] is already y. Division by zero gives an infinity, as the "rcp zero"
    // case expects.
    case Opcode::Rcp: return splat(1.0f / a[0]);
    case Opcode::Rsq: return splat(1.0f / std::sqrt(std::fabs(a[0])));
    case Opcode::Exp: return splat(std::exp2(a[0]));
    case Opcode::Log: return splat(std::log2(std::fabs(a[0])));
    // The base loses its sign first, so -3 to the power 1.5 is about 5.196 and not a NaN.
    case Opcode::Pow: return splat(std::pow(std::fabs(a[0]), b[0]));
    // The w components take no part. For the "dp3" case this is 1.5 * 3 - 2.25 * 0.5 + 0 * -4 =
    // 3.375.
    case Opcode::Dp3: return splat(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    case Opcode::Dp4: return splat(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    default: break;
  }
  for (int i = 0; i < 4; ++i) {
    switch (opcode) {
      case Opcode::Mov: d[i] = a[i]; break;
      case Opcode::Add: d[i] = a[i] + b[i]; break;
      case Opcode::Sub: d[i] = a[i] - b[i]; break;
      case Opcode::Mul: d[i] = a[i] * b[i]; break;
      case Opcode::Mad: d[i] = a[i] * b[i] + c[i]; break;
      // Which operand wins a tie shows in the sign of zero. min takes b when they are equal, so
      // min(-0, +0) is +0; max below takes a, so max(-0, +0) is -0. A NaN on either side makes the
      // comparison false and gives b in both.
      case Opcode::Min: d[i] = a[i] < b[i] ? a[i] : b[i]; break;
      case Opcode::Max: d[i] = a[i] >= b[i] ? a[i] : b[i]; break;
      // -0 counts as at least zero and picks b; a NaN fails the comparison and picks c.
      case Opcode::Cmp: d[i] = a[i] >= 0 ? b[i] : c[i]; break;
      // Rounds down and not towards zero, so a negative input still gives a positive fraction:
      // -1.25 - (-2) = 0.75.
      case Opcode::Frc: d[i] = a[i] - std::floor(a[i]); break;
      case Opcode::Abs: d[i] = std::fabs(a[i]); break;
      // Kept in this form because rounding and infinities depend on the order of operations. With
      // a = 0.25, b = 8 and c = 4 it gives 0.25 * 4 + 4 = 5.
      case Opcode::Lrp: d[i] = a[i] * (b[i] - c[i]) + c[i]; break;
      default: ADD_FAILURE() << "no reference for opcode " << static_cast<int>(opcode);
    }
  }
  return d;
}

// What `instruction` (sources c0 to c2, destination r0) leaves in r0 when r0
// held `before`.
Vec4 direct3DResult(const Instruction& instruction, const std::vector<Vec4>& inputs,
                    const Vec4& before) {
  Vec4 sources[3] = {};
  for (std::size_t i = 0; i < instruction.sources.size(); ++i) {
    // The register number indexes `inputs` directly, which works because the cases read constants
    // alone. `inputs` must reach up to the highest constant the instruction names.
    sources[i] = read(instruction.sources[i], inputs[instruction.sources[i].reg.number]);
  }
  Vec4 value = direct3D(instruction.op, sources[0], sources[1], sources[2]);
  Vec4 result = before;
  for (int i = 0; i < 4; ++i) {
    // Saturation comes before the mask and so touches just the new values, never what r0 held.
    // fmax drops a NaN in favour of 0.
    if (instruction.dest.saturate) value[i] = std::fmin(std::fmax(value[i], 0.0f), 1.0f);
    // Components outside the mask keep `before`. For "mov swizzle and mask", -c0.yx with c0 = (3,
    // 0.5, -4, 8) is (-0.5, -3, -3, -3); writing x and z over kBefore leaves (-0.5, 7.5, -3, 8).
    if (instruction.dest.mask & (1u << i)) result[i] = value[i];
  }
  return result;
}

struct InstructionCase {
  const char* name;
  Instruction instruction;  // reads c0 to c2, writes r0
  std::vector<Vec4> inputs;  // c0 to c2
  // 0 where IEEE arithmetic fixes the result; else the relative error
  // allowed for the driver's approximations of 1/x, 1/sqrt(x), 2^x,
  // log2(x) and x^y.
  float relative = 0;
};

// Direct3D asks about 22 correct bits of these. On llvmpipe RCP, RSQ, EX2
// and LG2 come out exact in the cases below and POW two units in the last
// place off; other drivers may approximate more.
constexpr float kApproximate = 1.0f / (1 << 20);
// What r0 holds before the tested instruction, loaded from c3. Nonzero and different in each
// component, so a write that ignores the mask or mixes up components shows.
const Vec4 kBefore = {-7.25f, 7.5f, -7.75f, 8.0f};

const std::vector<InstructionCase>& instructionCases() {
  // The shared operands mix signs, exact fractions and both zeros, so plain arithmetic on them has
  // an exact answer. The third is called c3 because a local named c would hide the helper c() that
  // the table calls.
  const Vec4 a = {1.5f, -2.25f, 0.0f, -0.0f};
  const Vec4 b = {3.0f, 0.5f, -4.0f, 8.0f};
  const Vec4 c3 = {-1.0f, 2.0f, 0.125f, -0.0f};
  const Vec4 special = {kInf, -kInf, kNaN, -0.0f};
  // Built on the first call and shared by both instruction tests. A case lists just the constants
  // it reads; the tests fill up to c2 with zeros. The "rounds" cases have inexact results:
  // 16777216 + 1 falls halfway between two floats and rounds back to 16777216, and 3e38 + 3e38
  // overflows to infinity.
  static const std::vector<InstructionCase> cases = {
      {"mov", op(Opcode::Mov, rDst(0), {c(0)}), {a}},
      {"mov special", op(Opcode::Mov, rDst(0), {c(0)}), {special}},
      {"mov negate", op(Opcode::Mov, rDst(0), {neg(c(0))}), {a}},
      {"mov swizzle", op(Opcode::Mov, rDst(0), {c(0, "wzxy")}), {b}},
      {"mov replicate", op(Opcode::Mov, rDst(0), {c(0, "z")}), {b}},
      {"mov mask", op(Opcode::Mov, rDst(0, "yw"), {c(0)}), {b}},
      {"mov swizzle and mask", op(Opcode::Mov, rDst(0, "xz"), {neg(c(0, "yx"))}), {b}},
      {"mov_sat", op(Opcode::Mov, sat(rDst(0)), {c(0)}), {{-0.5f, 0.25f, 1.0f, 1.5f}}},
      {"mov_sat special", op(Opcode::Mov, sat(rDst(0)), {c(0)}), {{kInf, -kInf, 0.0f, 1e-30f}}},
      {"mov _abs", op(Opcode::Mov, rDst(0), {absOf(c(0))}), {{-1.5f, 2.0f, -0.0f, -kInf}}},
      {"mov -_abs swizzle", op(Opcode::Mov, rDst(0), {neg(absOf(c(0, "wxzy")))}), {a}},
      {"add", op(Opcode::Add, rDst(0), {c(0), c(1)}), {a, b}},
      {"add zeros", op(Opcode::Add, rDst(0), {c(0), c(1)}),
       {{-0.0f, -0.0f, 0.0f, 1.0f}, {-0.0f, 0.0f, -0.0f, -1.0f}}},
      {"add special", op(Opcode::Add, rDst(0), {c(0), c(1)}), {special, {-kInf, 1.0f, 1.0f, 2.0f}}},
      {"add rounds", op(Opcode::Add, rDst(0), {c(0), c(1)}),
       {{1.0f, 16777216.0f, 0.1f, 3e38f}, {1e-8f, 1.0f, 0.2f, 3e38f}}},
      {"sub", op(Opcode::Sub, rDst(0), {c(0), neg(c(1, "wzyx"))}), {a, b}},
      {"mul", op(Opcode::Mul, rDst(0), {c(0), c(1)}), {a, b}},
      {"mul special", op(Opcode::Mul, rDst(0), {c(0), c(1)}),
       {special, {0.0f, -2.0f, 1.0f, -5.0f}}},
      {"mul rounds", op(Opcode::Mul, rDst(0), {c(0), c(1)}),
       {{0.1f, 3.0f, 1e20f, 1e-20f}, {0.3f, 0.1f, 1e20f, 1e-10f}}},
      {"mad", op(Opcode::Mad, rDst(0), {c(0), c(1), c(2)}), {a, b, c3}},
      {"mad negated", op(Opcode::Mad, rDst(0), {neg(c(0)), c(1, "x"), neg(c(2))}), {a, b, c3}},
      {"rcp", op(Opcode::Rcp, rDst(0), {c(0, "x")}), {{3.0f, 0, 0, 0}}, kApproximate},
      {"rcp of w, masked", op(Opcode::Rcp, rDst(0, "xw"), {neg(c(0, "w"))}), {b}, kApproximate},
      {"rcp one", op(Opcode::Rcp, rDst(0), {c(0, "y")}), {{0.0f, 1.0f, 0, 0}}},
      {"rcp zero", op(Opcode::Rcp, rDst(0), {c(0, "x")}), {{0.0f, 1.0f, 0, 0}}},
      {"rcp infinity", op(Opcode::Rcp, rDst(0), {c(0, "x")}), {{kInf, 1.0f, 0, 0}}},
      {"rsq", op(Opcode::Rsq, rDst(0), {c(0, "z")}), {{0, 0, 5.0f, 0}}, kApproximate},
      {"rsq of a negative", op(Opcode::Rsq, rDst(0), {c(0, "y")}), {{0, -4.0f, 0, 0}}},
      {"rsq zero", op(Opcode::Rsq, rDst(0), {c(0, "x")}), {{0.0f, 0, 0, 0}}},
      {"exp", op(Opcode::Exp, rDst(0), {c(0, "x")}), {{0.3f, 0, 0, 0}}, kApproximate},
      {"exp of integers", op(Opcode::Exp, rDst(0, "xy"), {neg(c(0, "w"))}), {{0, 0, 0, 3.0f}}},
      {"exp of -infinity", op(Opcode::Exp, rDst(0), {c(0, "y")}), {{0, -kInf, 0, 0}}},
      {"log", op(Opcode::Log, rDst(0), {c(0, "x")}), {{10.0f, 0, 0, 0}}, kApproximate},
      {"log of a negative", op(Opcode::Log, rDst(0), {c(0, "y")}), {{0, -8.0f, 0, 0}}},
      {"log of a negated", op(Opcode::Log, rDst(0), {neg(c(0, "y"))}), {{0, 0.25f, 0, 0}}},
      {"log of zero", op(Opcode::Log, rDst(0), {c(0, "x")}), {{-0.0f, 0, 0, 0}}},
      {"pow", op(Opcode::Pow, rDst(0), {c(0, "x"), c(1, "y")}), {{2.0f, 0, 0, 0}, {0, 0.5f, 0, 0}},
       kApproximate},
      {"pow of a negative base", op(Opcode::Pow, rDst(0), {c(0, "z"), c(1, "w")}),
       {{0, 0, -3.0f, 0}, {0, 0, 0, 1.5f}}, kApproximate},
      {"pow of a negated base", op(Opcode::Pow, rDst(0, "z"), {neg(c(0, "z")), neg(c(1, "w"))}),
       {{0, 0, 4.0f, 0}, {0, 0, 0, 2.0f}}, kApproximate},
      {"dp3", op(Opcode::Dp3, rDst(0), {c(0), c(1)}), {a, b}},
      {"dp4", op(Opcode::Dp4, rDst(0, "y"), {c(0), neg(c(1, "wzyx"))}), {a, b}},
      {"min", op(Opcode::Min, rDst(0), {c(0), c(1)}), {a, c3}},
      {"max", op(Opcode::Max, rDst(0), {c(0), c(1)}), {a, c3}},
      {"max of infinities", op(Opcode::Max, rDst(0), {c(0), c(0, "yxwz")}),
       {{kInf, -kInf, -1.0f, 5.0f}}},
      {"min of infinities", op(Opcode::Min, rDst(0), {c(0), c(0, "yxwz")}),
       {{kInf, -kInf, -1.0f, 5.0f}}},
      {"min of signed zeros", op(Opcode::Min, rDst(0), {c(0), c(1)}),
       {{-0.0f, 0.0f, 1.0f, -0.0f}, {0.0f, -0.0f, 1.0f, -0.0f}}},
      {"cmp of NaN", op(Opcode::Cmp, rDst(0), {c(0), c(1), c(2)}), {{kNaN, -kNaN, 0, 0}, b, c3}},
      {"max of signed zeros", op(Opcode::Max, rDst(0), {c(0), c(1)}),
       {{-0.0f, 0.0f, 1.0f, -0.0f}, {0.0f, -0.0f, 1.0f, -0.0f}}},
      {"cmp", op(Opcode::Cmp, rDst(0), {c(0), c(1), c(2)}), {{-0.0f, 0.0f, -1.0f, 1e-30f}, b, c3}},
      {"cmp of infinities", op(Opcode::Cmp, rDst(0), {c(0), c(1), c(2)}),
       {{-kInf, kInf, -1e-30f, 0}, b, c3}},
      {"cmp negated", op(Opcode::Cmp, rDst(0), {neg(c(0)), c(1), c(2)}),
       {{-0.0f, 0.0f, -1.0f, 1.0f}, b, c3}},
      {"frc", op(Opcode::Frc, rDst(0), {c(0)}), {{1.25f, -1.25f, -0.0f, 1e9f}}},
      {"frc of tiny negatives", op(Opcode::Frc, rDst(0), {c(0)}), {{-0.5f, -1e-3f, 3.75f, 0.0f}}},
      {"abs", op(Opcode::Abs, rDst(0), {c(0)}), {special}},
      {"abs negated", op(Opcode::Abs, rDst(0, "xzw"), {neg(c(0))}), {a}},
      {"lrp", op(Opcode::Lrp, rDst(0), {c(0), c(1), c(2)}),
       {{0.0f, 1.0f, 0.5f, 0.25f}, b, {-1.0f, 2.0f, 0.0f, 4.0f}}},
      {"lrp_sat", op(Opcode::Lrp, sat(rDst(0)), {c(0), c(1), neg(c(2))}),
       {{2.0f, -1.0f, 0.5f, 0.75f}, b, {-1.0f, 2.0f, 0.5f, 4.0f}}},
  };
  return cases;
}

// In ps_3_0, which takes every swizzle and _abs:
//   mov r0, c3 ; <instruction> ; mov oC0, r0
TEST_F(D3D9TranslateDriverTest, InstructionsComputeWhatDirect3DDoes) {
  for (const InstructionCase& test : instructionCases()) {
    SCOPED_TRACE(test.name);
    const Program program{Profile::PS_3_0,
                          {op(Opcode::Mov, rDst(0), {c(3)}), test.instruction,
                           op(Opcode::Mov, oC(0), {r(0)})}};
    PixelInputs in;
    in.env = test.inputs;
    // Pads to three constants first, so that kBefore lands in c3 however few inputs the case has.
    in.env.resize(3);
    in.env.push_back(kBefore);
    const PixelResult result = drawPixel(program, in);
    ASSERT_EQ(result.colors.size(), 1u);
    // The CPU reference gets the same constants the driver was given, so the two sides cannot
    // drift apart.
    expectSame(result.colors[0], direct3DResult(test.instruction, in.env, kBefore), test.relative);
  }
}

// The same instructions in vs_1_1 (those it has, without _sat and _abs):
//   mov r0, c3 ; <instruction> ; mov oT0, r0 ; mov oPos, c4
// drawn as one point on the pixel's centre, whose texture coordinate a
// pixel shader copies out. Interpolation adds the (zero) slope to each
// value, which turns -0 into +0: the sign of zero is not compared here.
TEST_F(D3D9TranslateDriverTest, VertexInstructionsComputeWhatDirect3DDoes) {
  // Serves all the cases below, so it is loaded once and deleted after the loop.
  const Program copy{Profile::PS_2_0,
                     {dcl(RegFile::Texture, 0, DclUsage::Plain), op(Opcode::Mov, oC(0), {t(0)})}};
  const GLuint fragmentProgram = load(copy);
  ASSERT_NE(fragmentProgram, 0u);
  // One over the viewport's width and height, which is 1 for a single pixel. The translated vertex
  // program reads it as program.local[0].
  const float pixelSize[4] = {1, 1, 0, 0};
  for (const InstructionCase& test : instructionCases()) {
    // Skips the cases that vs_1_1 cannot express: opcodes outside the profile, a saturated
    // destination and, in the loop below, an _abs source.
    bool vertex = kestrel_platform::shadercode::hasOpcode(Profile::VS_1_1, test.instruction.op) &&
                  !test.instruction.dest.saturate;
    for (const Source& source : test.instruction.sources) vertex = vertex && !source.absolute;
    if (!vertex) continue;
    SCOPED_TRACE(test.name);
    const Program program{Profile::VS_1_1,
                          {op(Opcode::Mov, rDst(0), {c(3)}), test.instruction,
                           op(Opcode::Mov, dst(RegFile::TexcoordOut, 0), {r(0)}),
                           op(Opcode::Mov, dst(RegFile::PositionOut, 0), {c(4)})}};
    const GLuint vertexProgram = load(program);
    ASSERT_NE(vertexProgram, 0u);
    std::vector<Vec4> env = test.inputs;
    env.resize(3);
    env.push_back(kBefore);
    // The program's closing lines turn this into x = 1 * 1 - 1 = 0 and y = 1 * 1 - 1 = 0, the
    // middle of the viewport and so the centre of its one pixel. z becomes 0 - 1 = -1, the near
    // plane, which is still inside the clip volume.
    env.push_back({-1, 1, 0, 1});  // Direct3D's pixel (0, 0) of a 1 x 1 viewport
    for (std::size_t i = 0; i < env.size(); ++i) {
      glExt.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(i), env[i].data());
    }
    // Local parameters belong to the program bound at the time, so this is repeated for each
    // vertex program after load() has bound it.
    glExt.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, pixelSize);
    Target target = newTarget(1, 1, 1);
    glExt.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragmentProgram);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glBegin(GL_POINTS);
    // Setting attribute 0 is what emits the vertex, as glVertex would. Its value does not matter
    // here, because the program takes its position from c4.
    glExt.VertexAttrib4fvARB(0, env[4].data());
    glEnd();
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDisable(GL_VERTEX_PROGRAM_ARB);
    expectSame(readColors(target, 0)[0], direct3DResult(test.instruction, env, kBefore),
               test.relative, false);
    deleteTarget(target);
    glExt.DeleteProgramsARB(1, &vertexProgram);
  }
  glExt.DeleteProgramsARB(1, &fragmentProgram);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// def values come back bit for bit: the text spells every float so that the
// driver's parser reads the same value. The driver flushes denormal
// results to zero, so a denormal may come back as a zero of its sign.
TEST_F(D3D9TranslateDriverTest, DefinedConstantsKeepTheirValues) {
  // The limits of what decimal text has to carry: very large and small exponents, -0, the largest
  // float, the smallest normal one and subnormals. Some literals are rounded before the test
  // starts: 16777217 is already 16777216 as a float.
  const std::vector<Vec4> values = {
      {1e10f, 3e38f, 1e-30f, -0.0f},
      {0.1f, -123456789.0f, 16777217.0f, std::numeric_limits<float>::max()},
      {-std::numeric_limits<float>::min(), 1.0f / 3.0f, 2.0f, 1e-7f},
      {kDenormal, -kDenormal, 0.0f, -1e30f},
  };
  for (const Vec4& value : values) {
    SCOPED_TRACE(describe(value));
    // No environment constants are given, so the value can reach c5 only through the literal in
    // the program text.
    const Program program{Profile::PS_2_0, {def(5, value), op(Opcode::Mov, oC(0), {c(5)})}};
    const PixelResult result = drawPixel(program, {});
    ASSERT_EQ(result.colors.size(), 1u);
    Vec4 expected = value;
    for (int i = 0; i < 4; ++i) {
      // The expectation is relaxed just for a subnormal input that came back as zero, and the zero
      // must keep the sign. A subnormal that survives is still compared bit for bit.
      if (std::fpclassify(value[i]) == FP_SUBNORMAL && result.colors[0][i] == 0.0f) {
        expected[i] = std::copysign(0.0f, value[i]);
      }
    }
    expectSame(result.colors[0], expected);
  }
}

// Direct3D kills the pixel when x, y or z is below zero; w does not count,
// and neither does -0:  mov r1, c0 ; texkill r1 ; mov oC0, c1
// (Validation admits only a plain operand; swizzles and modifiers are
// translated all the same.)
TEST_F(D3D9TranslateDriverTest, TexkillTestsXYZOnly) {
  struct KillCase {
    Source tested;
    Vec4 value;
    bool killed;
  };
  // The test applies to the operand after swizzle and modifiers. r1.wxyz brings the negative w to
  // the front and kills; r1.xyww drops the negative z and does not. With -r1 a positive y kills,
  // and -|w| kills for w = 1 but not for w = -0, since -0 is not below zero.
  const KillCase cases[] = {
      {r(1), {1.0f, 2.0f, 3.0f, -1.0f}, false},
      {r(1), {-0.0f, 0.0f, -0.0f, -5.0f}, false},
      {r(1), {1.0f, -1e-30f, 3.0f, 4.0f}, true},
      {r(1), {1.0f, 2.0f, -kInf, 4.0f}, true},
      {r(1, "wxyz"), {1.0f, 2.0f, 3.0f, -1.0f}, true},
      {r(1, "xyww"), {1.0f, 2.0f, -3.0f, 4.0f}, false},
      {neg(r(1)), {-1.0f, -2.0f, -3.0f, 4.0f}, false},
      {neg(r(1)), {-1.0f, 2.0f, -3.0f, -4.0f}, true},
      {absOf(r(1)), {-1.0f, -2.0f, -3.0f, -4.0f}, false},
      {neg(absOf(r(1, "w"))), {0.0f, 0.0f, 0.0f, 1.0f}, true},
      {neg(absOf(r(1, "w"))), {0.0f, 0.0f, 0.0f, -0.0f}, false},
  };
  const Vec4 written = {0.5f, 0.25f, 0.125f, 1.0f};
  for (const KillCase& test : cases) {
    SCOPED_TRACE(describe(test.value) + " swizzle " + std::to_string(test.tested.swizzle) +
                 (test.tested.negate ? " negated" : "") + (test.tested.absolute ? " _abs" : ""));
    // The value goes through r1 because texkill is given a temporary register. The write to oC0
    // comes after the kill and must not reach the target for a killed pixel.
    const Program program{Profile::PS_3_0,
                          {op(Opcode::Mov, rDst(1), {c(0)}), texkill(test.tested),
                           op(Opcode::Mov, oC(0), {c(1)})}};
    PixelInputs in;
    in.env = {test.value, written};
    const PixelResult result = drawPixel(program, in);
    ASSERT_EQ(result.colors.size(), 1u);
    expectSame(result.colors[0], test.killed ? kCleared : written);
  }
}

// texld from a 2 x 2 RGBA32F texture with nearest sampling, at coordinates
// from t0; Direct3D's (0, 0) is the corner of texel row 0.
TEST_F(D3D9TranslateDriverTest, TexldSamplesTheDeclaredTexture) {
  PixelInputs in;
  in.textureWidth = 2;
  in.textureHeight = 2;
  // Four texels of four floats, row 0 first: texels 0 and 1 are the first row, 2 and 3 the second.
  // Values beyond 0..1 and an infinity show whether sampling clamps or filters.
  in.texels = {1.5f, -2.0f, 3e38f, -0.0f,  10, 11, 12, 13,  20, 21, 22, 23,  kInf, 1e-30f, 7, 8};
  struct SampleCase {
    Vec4 coordinate;
    int texel;
  };
  // 0.25 and 0.75 are the texel centres along a side of two. The last case has z = 9 and w = -3,
  // which must have no effect: texld does not divide by w.
  const SampleCase cases[] = {{{0.25f, 0.25f, 0, 1}, 0},
                              {{0.75f, 0.25f, 0, 1}, 1},
                              {{0.25f, 0.75f, 0, 1}, 2},
                              {{0.75f, 0.75f, 9, -3}, 3}};
  for (const SampleCase& test : cases) {
    SCOPED_TRACE(describe(test.coordinate));
    const Program program{Profile::PS_2_0,
                          {dcl(RegFile::Texture, 0, DclUsage::Plain, 0, "xy"),
                           dcl(RegFile::Sampler, 0, DclUsage::Sampler2D),
                           op(Opcode::Texld, rDst(0), {t(0), s(0)}),
                           op(Opcode::Mov, oC(0), {r(0)})}};
    in.texcoords = {test.coordinate};
    const PixelResult result = drawPixel(program, in);
    ASSERT_EQ(result.colors.size(), 1u);
    const float* texel = &in.texels[static_cast<std::size_t>(test.texel) * 4];
    expectSame(result.colors[0], {texel[0], texel[1], texel[2], texel[3]});
  }
  // In ps_3_0 with a swizzled coordinate, and straight into oC0 saturated.
  const Program swizzled{Profile::PS_3_0,
                         {dcl(RegFile::Sampler, 0, DclUsage::Sampler2D),
                          op(Opcode::Mov, rDst(1), {c(0)}),
                          op(Opcode::Texld, sat(oC(0)), {r(1, "zwzw"), s(0)})}};
  in.env = {{0, 0, 0.75f, 0.75f}};
  const PixelResult result = drawPixel(swizzled, in);
  ASSERT_EQ(result.colors.size(), 1u);
  expectSame(result.colors[0], {1.0f, 1e-30f, 1.0f, 1.0f});
}

// t# are texture coordinates, ps_2_0's v0 and v1 the two colours, ps_3_0's
// v# what their dcl names; oC1 is the second render target and oDepth the
// depth.
TEST_F(D3D9TranslateDriverTest, RegistersBindWhereDirect3DPutsThem) {
  PixelInputs in;
  in.texcoords = {{1.5f, -2.5f, 1e20f, 0.625f}, {4, 5, 6, 7}, {-8, 9, -10, 11}};
  in.color = {0.25f, 0.5f, 0.75f, 1.0f};
  in.secondary = {0.125f, 0.375f, 0.625f, 0};
  // Each output draws on different inputs, so a wrong binding shows. oC1 is v0 + v1 = (0.375,
  // 0.875, 1.375) with the w of t1, 7. The depth is the w of t0, 0.625, which a float holds
  // exactly.
  const Program ps2{Profile::PS_2_X,
                    {dcl(RegFile::Texture, 0, DclUsage::Plain),
                     dcl(RegFile::Texture, 1, DclUsage::Plain),
                     dcl(RegFile::Texture, 2, DclUsage::Plain),
                     dcl(RegFile::Input, 0, DclUsage::Plain),
                     dcl(RegFile::Input, 1, DclUsage::Plain),
                     op(Opcode::Mov, oC(0), {t(2)}),
                     op(Opcode::Add, rDst(0, "xyz"), {v(0), v(1)}),
                     op(Opcode::Mov, rDst(0, "w"), {t(1)}),
                     op(Opcode::Mov, oC(1), {r(0)}),
                     op(Opcode::Mov, dst(RegFile::DepthOut, 0, "x"), {t(0, "w")})}};
  PixelResult result = drawPixel(ps2, in, 2);
  ASSERT_EQ(result.colors.size(), 2u);
  expectSame(result.colors[0], in.texcoords[2]);
  expectSame(result.colors[1], {0.375f, 0.875f, 1.375f, 7.0f});
  EXPECT_EQ(result.depth, 0.625f);

  // The register numbers are deliberately unrelated to the usage index: v3 is texcoord1 and v7 the
  // second colour. oC1 is 0.25 - 0.125 = 0.125 and likewise in y and z, with 4 from v3.x; the
  // depth is 0.5 * 0.75 = 0.375.
  const Program ps3{Profile::PS_3_0,
                    {dcl(RegFile::Input, 3, DclUsage::Texcoord, 1),
                     dcl(RegFile::Input, 0, DclUsage::Color, 0),
                     dcl(RegFile::Input, 7, DclUsage::Color, 1),
                     op(Opcode::Mov, oC(0), {v(3)}),
                     op(Opcode::Sub, dst(RegFile::ColorOut, 1, "xyz"), {v(0), v(7)}),
                     op(Opcode::Mov, dst(RegFile::ColorOut, 1, "w"), {v(3, "x")}),
                     op(Opcode::Mul, dst(RegFile::DepthOut, 0, "x"), {v(0, "y"), v(0, "z")})}};
  result = drawPixel(ps3, in, 2);
  ASSERT_EQ(result.colors.size(), 2u);
  expectSame(result.colors[0], in.texcoords[1]);
  expectSame(result.colors[1], {0.125f, 0.125f, 0.125f, 4.0f});
  EXPECT_EQ(result.depth, 0.375f);
}

// The passthrough vertex shader over a W x H viewport: output pixel (i, j)
// gets the interpolant's value at (i, j), and the top of clip space
// (y = +1) lands on row 0. Texture coordinate set 0 carries each vertex's
// position in Direct3D's pixel units, so every pixel should read its own
// column and row; set 7 is a constant. z = 0.25 w becomes depth 0.25.
TEST_F(D3D9TranslateDriverTest, VertexShaderKeepsDirect3DsPixelCentresAndRowOrder) {
  constexpr int kWidth = 8;
  constexpr int kHeight = 4;
  const GLuint vertexProgram = load(assemble(kPassthroughVertexText));
  ASSERT_NE(vertexProgram, 0u);
  const Program pixelShader{Profile::PS_2_0,
                            {dcl(RegFile::Texture, 0, DclUsage::Plain, 0, "xy"),
                             dcl(RegFile::Texture, 7, DclUsage::Plain),
                             op(Opcode::Mov, oC(0), {t(0)}),
                             op(Opcode::Mov, oC(1), {t(7)})}};
  const GLuint fragmentProgram = load(pixelShader);
  ASSERT_NE(fragmentProgram, 0u);
  const float pixelSize[4] = {1.0f / kWidth, 1.0f / kHeight, 0, 0};
  // Has to follow load(), which leaves the vertex program bound, since the call sets the parameter
  // on that program. Loading the fragment program in between does not disturb it, because it uses
  // another target.
  glExt.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, pixelSize);
  // Clip positions (x, y) = (-1, 1), (3, 1), (-1, -3) scaled by w: screen
  // positions (0, 0), (2W, 0), (0, 2H).
  const float corners[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
  // Direct3D's mapping (x + 1) / 2 * W and (1 - y) / 2 * H: clip x = 3 gives 2W = 16 and y = -3
  // gives 2H = 8.
  const float screen[3][2] = {{0, 0}, {2 * kWidth, 0}, {0, 2 * kHeight}};
  const Vec4 constant = {0.5f, -3.0f, 1e-20f, 77.0f};
  // Both values of w must give the same picture, which holds only if the half-pixel shift is
  // scaled by w. The left edge is 1/8 - 1 = -0.875 for w = 1 and 2/8 - 2 = -1.75 for w = 2, again
  // -0.875 after the division; that is window x 0.5, the centre of column 0.
  for (float w : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "w = " << w);
    Target target = newTarget(kWidth, kHeight, 2);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < 3; ++k) {
      const Vec4 texcoord = {screen[k][0], screen[k][1], 0, 1};
      // Texture coordinate set n is attribute n + 1, so sets 0 and 7 are attributes 1 and 8. Both
      // must be set before attribute 0, which emits the vertex.
      glExt.VertexAttrib4fvARB(1, texcoord.data());
      glExt.VertexAttrib4fvARB(8, constant.data());
      // z = 0.25w becomes 2 * 0.25w - w = -0.5w, which the default depth range maps to 0.25.
      const Vec4 position = {corners[k][0] * w, corners[k][1] * w, 0.25f * w, w};
      glExt.VertexAttrib4fvARB(0, position.data());
    }
    glEnd();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDisable(GL_VERTEX_PROGRAM_ARB);
    const std::vector<Vec4> positions = readColors(target, 0);
    const std::vector<Vec4> constants = readColors(target, 1);
    const std::vector<float> depth = readDepth(target);
    // OpenGL's rows count from the bottom, but the program flips y, so row j read back is
    // Direct3D's row j from the top and no flip is needed here.
    for (int j = 0; j < kHeight; ++j) {
      for (int i = 0; i < kWidth; ++i) {
        SCOPED_TRACE(testing::Message() << "pixel (" << i << ", " << j << ")");
        const std::size_t at = static_cast<std::size_t>(j * kWidth + i);
        const Vec4 expected = {static_cast<float>(i), static_cast<float>(j), 0, 1};
        // The coordinates vary across the triangle and so get a tolerance for interpolation. The
        // constant set is equal at all three vertices and is compared bit for bit.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(positions[at][k], expected[k], 1e-5f) << k;
        expectSame(constants[at], constant);
        EXPECT_NEAR(depth[at], 0.25f, 1e-6f);
      }
    }
    deleteTarget(target);
  }
  glExt.DeleteProgramsARB(1, &vertexProgram);
  glExt.DeleteProgramsARB(1, &fragmentProgram);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Every other sampler target and profile loads.
TEST_F(D3D9TranslateDriverTest, CubeAndVolumeSamplersLoad) {
  // Checks just that the driver accepts the text; nothing is drawn, so no cube or volume texture
  // is needed. s4 and t1 also exercise register numbers other than 0.
  for (DclUsage usage : {DclUsage::SamplerCube, DclUsage::SamplerVolume}) {
    const Program program{Profile::PS_2_X,
                          {dcl(RegFile::Texture, 1, DclUsage::Plain),
                           dcl(RegFile::Sampler, 4, usage),
                           op(Opcode::Texld, rDst(2), {t(1), s(4)}),
                           op(Opcode::Mov, oC(0), {r(2)})}};
    const GLuint id = load(program);
    EXPECT_NE(id, 0u);
    glExt.DeleteProgramsARB(1, &id);
  }
}

}  // namespace
