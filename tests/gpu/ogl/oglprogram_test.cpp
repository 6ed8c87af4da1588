// Fragment programs of the OpenGL back end: the error report and the fp30
// constant names over given texts, and loading, copying and constants on the
// real driver.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/glextapi.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "runtime/gpu/ogl/oglkernel.h"
#include "tests/gpu/ogl/ogltesting.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/testing.h"

namespace {

using testing_support::regexEscape;
using vireo::float4;
using vireo::OGLProgram;

// ---------------------------------------------------------------------------
// The program error report

TEST(OGLProgramErrorReport, PointsAtTheOffendingPartOfTheLine) {
  // Line 1 is bytes 0 to 19 (its line feed at 19), line 2 starts at byte 20;
  // the driver points at byte 30.
  const char text[] = "!!ARBfp1.0 #comment\nMOV result.color, bogus;\nEND\n";
  // Guards the byte arithmetic above: if the first line were edited, position 30 would no longer
  // fall where the expected carets are.
  ASSERT_EQ(std::strchr(text, '\n') - text, 19);
  EXPECT_EQ(vireo::programErrorReport(text, 30, "line 2, char 11: error: syntax error"),
            "GL: Program Error on line 2\n"
            "MOV result.color, bogus;\n"
            "          ^^^^^^^^^^^^^^\n"
            "line 2, char 11: error: syntax error\n");
}

TEST(OGLProgramErrorReport, PositionsAtTheEdges) {
  struct Case {
    const char* text;
    long position;
    const char* report;
  };
  const Case cases[] = {
      {"ABC\nDEF", 0, "GL: Program Error on line 1\nABC\n^^^\nmsg\n"},
      // On the line feed: the line before it, no carets.
      {"ABC\nDEF", 3, "GL: Program Error on line 1\nABC\n   \nmsg\n"},
      {"ABC\nDEF", 4, "GL: Program Error on line 2\nDEF\n^^^\nmsg\n"},
      // Beyond the text counts as its end.
      {"ABC\nDEF", 100, "GL: Program Error on line 2\nDEF\n   \nmsg\n"},
      {"ABC\nDEF\n", 8, "GL: Program Error on line 3\n\n\nmsg\n"},
      // Before the text (no valid position) counts as its start.
      {"ABC\nDEF", -1, "GL: Program Error on line 1\nABC\n^^^\nmsg\n"},
      {"", 0, "GL: Program Error on line 1\n\n\nmsg\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vireo::programErrorReport(c.text, c.position, "msg"), c.report)
        << c.text << " @" << c.position;
  // A null message is accepted and leaves an empty last line.
  EXPECT_EQ(vireo::programErrorReport("X", 0, nullptr), "GL: Program Error on line 1\nX\n^\n\n");
}

// ---------------------------------------------------------------------------
// fp30 constant names

std::map<unsigned, std::string> namesOf(const char* text, bool nvidia) {
  // The array starts with empty strings on every call, so whatever is set afterwards was recorded
  // from this text alone.
  std::string names[vireo::kMaxProgramConstants];
  vireo::collectFp30ConstantNames(text, nvidia, names);
  std::map<unsigned, std::string> found;
  // The index is the register number. Registers with an empty name are left out of the map, so a
  // case needs to list only the names it expects.
  for (unsigned i = 0; i < vireo::kMaxProgramConstants; ++i)
    if (!names[i].empty()) found[i] = names[i];
  return found;
}

// Mixes lines that name a constant register with ones that do not, such as the TEXUNIT0 semantic.
// The register of "last" follows several blanks, which the scan has to skip, and 255 is the
// highest register a name may have.
constexpr char kFp30Text[] =
    "!!FP1.0\n"
    "# cgc version 1.3, build date\n"
    "#profile fp30\n"
    "#program main\n"
    "#semantic main._tex_stream_in : TEXUNIT0\n"
    "#semantic main.__workspace : C0\n"
    "#semantic main.scale : C12\n"
    "#semantic main.last :   C255\n"
    "#var float4 __workspace : C0 : 1\n"
    "DECLARE __workspace;\n"
    "END\n";

TEST(OGLProgramNames, RecordsRegisterNamesOfFp30TextsOnNVIDIA) {
  // The recorded name is the part after "main.", without the blank before the colon. Registers
  // need not be contiguous: 0, 12 and 255 are filled and the ones between stay empty.
  EXPECT_EQ(namesOf(kFp30Text, true),
            (std::map<unsigned, std::string>{{0, "__workspace"}, {12, "scale"}, {255, "last"}}));
  // The same lines record nothing on other vendors, nor without the fp30
  // profile line.
  EXPECT_EQ(namesOf(kFp30Text, false).size(), 0u);
  // Here the vendor flag is set and the semantic line is well formed, so only the absent profile
  // line can be what stops the recording.
  EXPECT_EQ(namesOf("!!ARBfp1.0\n#semantic main.__workspace : C0\nEND\n", true).size(), 0u);

  struct Case {
    const char* text;
    std::map<unsigned, std::string> names;
  };
  // An entry that names no constant register is skipped and the scan goes on to the next one. The
  // last case has no line feed after its number, so the end of the text must end the number as
  // well.
  const std::vector<Case> cases = {
      {"#profile fp30\n#semantic main.a : TEXUNIT0\n#semantic main.b : C1\n", {{1, "b"}}},
      // A 'C' without a number names no register.
      {"#profile fp30\n#semantic main.a : Cx\n#semantic main.b : C2\n", {{2, "b"}}},
      // No colon after the name: nothing more to find.
      {"#profile fp30\n#semantic main.a C3\n", {}},
      {"#profile fp30\n#semantic main.last : C7", {{7, "last"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(namesOf(c.text, true), c.names) << c.text;
}

TEST(OGLProgramNames, RegistersOutsideTheFileEndTheProgram) {
  // One past the last register, a negative number, and one too large for any integer type. All
  // three must end the program rather than be used as an index into the names array.
  for (const char* reg : {"C256", "C-1", "C99999999999999999999999"}) {
    const std::string text = std::string("#profile fp30\n#semantic main.x : ") + reg + "\n";
    // This is an ordinary exit with code 1 and does not depend on VXR_CHECKED, so one expectation
    // serves both kinds of build.
    EXPECT_EXIT(namesOf(text.c_str(), true), ::testing::ExitedWithCode(1),
                "^NV30GL: Too many constant registers\n$")
        << reg;
  }
}

// ---------------------------------------------------------------------------
// On the real driver

using OGLProgramTest = testing_support::OGLTest;

// Its colour comes from local parameter 0, so the text needs no texture or vertex input to be
// accepted.
constexpr char kValidProgram[] =
    "!!ARBfp1.0\n"
    "PARAM c = program.local[0];\n"
    "MOV result.color, c;\n"
    "END\n";

// The driver's entry points beyond GL 1.1, for checking what the back end
// left in the context.
const kestrel_platform::GLExtFunctionTable& glExt = kestrel_platform::gGLExtAPI;

TEST_F(OGLProgramTest, CompilesAProgramWithNothingRecorded) {
  // The function returns a plain pointer that the caller owns, so it goes straight into a
  // unique_ptr.
  std::unique_ptr<OGLProgram> program(vireo::compileFragmentProgram(kValidProgram));
  ASSERT_NE(program, nullptr);
  EXPECT_NE(program->programId, 0u);
  EXPECT_EQ(program->constantCount, 0u);
  for (unsigned i = 0; i < vireo::kMaxProgramConstants; ++i) {
    EXPECT_EQ(program->constantNames[i], "");
    EXPECT_EQ(program->constantValues[i].x, 0.0f);
    EXPECT_EQ(program->constantValues[i].w, 0.0f);
  }
  // Left bound.
  GLint bound = 0;
  // Asks the driver itself which program is bound, rather than relying on anything the back end
  // has recorded.
  glExt.GetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &bound);
  EXPECT_EQ(static_cast<unsigned>(bound), program->programId);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Not an NVIDIA driver: an fp30 text's names are not recorded.
  OGLProgram fp30(program->programId, kFp30Text);
  // On an NVIDIA driver the same text would give register 0 the name "__workspace", as the test on
  // kFp30Text shows.
  EXPECT_EQ(fp30.constantNames[0], "");
}

TEST_F(OGLProgramTest, ARejectedTextEndsWithTheDriversReport) {
  const char text[] = "!!ARBfp1.0\nMOV result.color, nothing;\nEND\n";
  // What the driver says about the text.
  GLuint id = 0;
  // The text is first given to the driver directly, because the back end's own attempt ends its
  // process. The position and message read here are used to predict what that attempt will print.
  glGenProgramsARB(1, &id);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, id);
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                     static_cast<GLsizei>(std::strlen(text)), text);
  // A rejected program text raises GL_INVALID_OPERATION. Querying it also clears it, so it does
  // not leak into later checks.
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
  GLint position = -1;
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  // Copied into a string at once, since loading another program can replace the driver's text.
  const std::string message =
      reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
  ASSERT_FALSE(message.empty());
  const std::string report = vireo::programErrorReport(text, position, message.c_str());
  // A search from the end that may only start at 0 is a prefix test. Just the first two lines are
  // fixed here; the caret column and the message depend on the driver.
  ASSERT_EQ(report.rfind("GL: Program Error on line 2\nMOV result.color, nothing;\n", 0), 0u)
      << report;

#ifdef VXR_CHECKED
  // Both builds print the same report and differ in how they end: a checked build aborts on a
  // precondition that is constantly 0, any other exits with code 1.
  EXPECT_EXIT(vireo::compileFragmentProgram(text), ::testing::KilledBySignal(SIGABRT),
              "^" + regexEscape(report) + "oglkernel\\([0-9]+\\): precondition failed: 0\n$");
#else
  EXPECT_EXIT(vireo::compileFragmentProgram(text), ::testing::ExitedWithCode(1),
              "^" + regexEscape(report) + "$");
#endif
}

// Draws the copy program over a 4 x 3 float render target from a rectangle
// texture on unit 0, coordinates in texels at set 0: every pixel gets its
// texel, values outside [0, 1] included.
TEST_F(OGLProgramTest, CopyProgramCopiesTexelsOfUnitZero) {
  std::unique_ptr<OGLProgram> copy(vireo::makeCopyProgram());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->constantCount, 0u);
  EXPECT_STREQ(vireo::passthroughProgramText,
               "!!ARBfp1.0\nATTRIB tex0 = fragment.texcoord[0];\nOUTPUT oColor = result.color;\n"
               "TEX oColor, tex0, texture[0], RECT;\nEND\n");

  constexpr int kWidth = 4, kHeight = 3;
  std::vector<float> texels(kWidth * kHeight * 4);
  // The 48 values run from -7 to 63.5 in steps of 1.5. Each is exact in a float, so the result can
  // be compared for equality, and most lie outside [0, 1], so clamping anywhere on the way would
  // show.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<float>(i) * 1.5f - 7.0f;

  GLuint textures[2] = {0, 0};
  glGenTextures(2, textures);
  // The copy program samples texture[0], so the source has to be bound while unit 0 is active.
  glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textures[0]);
  // With nearest filtering a sample is one stored texel and never a blend, which the exact
  // comparison needs.
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA32F_ARB, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT,
               texels.data());
  // The 2D and rectangle targets of a unit have separate bindings, so this does not displace the
  // source texture.
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  // The null pointer only allocates storage. The 32-bit float format keeps negative and large
  // values as they are.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, nullptr);

  GLuint framebuffer = 0;
  glExt.GenFramebuffers(1, &framebuffer);
  glExt.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glExt.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  ASSERT_EQ(glExt.CheckFramebufferStatus(GL_FRAMEBUFFER),
            static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);

  // Without this the fixed-function pipeline would draw instead. No program is bound here, so the
  // draw relies on the copy program having been left bound when it was made.
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  glViewport(0, 0, kWidth, kHeight);
  const float positions[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  // One oversized triangle covers the whole viewport. Its coordinates reach 8 and 6 at clip
  // position 3, hence 4 and 3 at the viewport's edge, position 1, so pixel (0, 0) samples its
  // texel at the centre, (0.5, 0.5).
  const float coordinates[3][4] = {{0, 0, 0, 1}, {2 * kWidth, 0, 0, 1}, {0, 2 * kHeight, 0, 1}};
  glBegin(GL_TRIANGLES);
  for (int v = 0; v < 3; ++v) {
    // The coordinate must be set before glVertex2fv, which takes the current attributes along with
    // the position.
    glMultiTexCoord4fvARB(GL_TEXTURE0_ARB, coordinates[v]);
    glVertex2fv(positions[v]);
  }
  glEnd();
  std::vector<float> pixels(texels.size(), 0.0f);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Upload and readback both start with the lowest row, so the two arrays line up without
  // flipping.
  EXPECT_EQ(pixels, texels);

  glDisable(GL_FRAGMENT_PROGRAM_ARB);
  // The default framebuffer comes back before the object and its attached texture are deleted.
  glExt.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glExt.DeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(2, textures);
}

// A context that binds programs for real, recording what it was asked to
// bind.
class BindingContext : public testing_support::RecordingContext {
 public:
  // Non-owning, in call order, with repeats kept.
  std::vector<OGLProgram*> bound;
  void setPassPixelShader(vireo::PixelShaderHandle shader) override {
    OGLProgram* program = vireo::toOGLProgram(shader);
    bound.push_back(program);
    // The real bind is needed because local parameters are set on whichever program is bound; a
    // context that only recorded the request would send the constant to another program.
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program->programId);
  }
};

// Reads from the program that is bound at the time, so it tells about the program of the latest
// setProgramConstant call.
float4 localParameter(unsigned index) {
  float v[4] = {0, 0, 0, 0};
  glExt.GetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, index, v);
  return float4(v[0], v[1], v[2], v[3]);
}

// Exact comparison is right here, since the values are only stored and read back, never computed
// with.
void expectFloat4(const float4& actual, const float4& expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.z, expected.z);
  EXPECT_EQ(actual.w, expected.w);
}

TEST_F(OGLProgramTest, ConstantsReachTheProgramAndAreRecorded) {
  BindingContext context;
  std::unique_ptr<OGLProgram> program(vireo::compileFragmentProgram(kValidProgram));
  std::unique_ptr<OGLProgram> other(vireo::makeCopyProgram());

  const float4 seven(1, -2, 3.5f, 1e6f);
  vireo::setProgramConstant(context, program.get(), 7, &seven);
  EXPECT_EQ(context.bound, std::vector<OGLProgram*>{program.get()});
  // The count is the highest index set plus one, not the number of constants set: one call with
  // index 7 gives 8.
  EXPECT_EQ(program->constantCount, 8u);
  expectFloat4(program->constantValues[7], seven);
  expectFloat4(localParameter(7), seven);

  const float4 three(4, 5, 6, 7);
  vireo::setProgramConstant(context, program.get(), 3, &three);
  // Setting a lower index afterwards leaves the count at 8 and the value at index 7 untouched.
  EXPECT_EQ(program->constantCount, 8u);
  expectFloat4(program->constantValues[3], three);
  expectFloat4(program->constantValues[7], seven);

  const float4 last(-1, -1, -1, -1);
  vireo::setProgramConstant(context, program.get(), 255, &last);
  EXPECT_EQ(program->constantCount, 256u);
  expectFloat4(localParameter(255), last);

  // Each call binds its program first.
  vireo::setProgramConstant(context, other.get(), 0, &three);
  EXPECT_EQ(context.bound.back(), other.get());
  EXPECT_EQ(other->constantCount, 1u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Index 256 is the first one outside the 256 slots. This and the null program below are fatal
  // errors in every build.
  EXPECT_FATAL(vireo::setProgramConstant(context, program.get(), 256, &last), "oglkernel",
               "Too many constants used in kernel");
  EXPECT_FATAL(vireo::setProgramConstant(context, nullptr, 0, &last), "oglkernel",
               "Missing shader");
}

// glProgramNamedParameter4fvNV as a stand-in that records its calls and
// leaves the chosen GL error pending.
struct NamedCall {
  // Keeps its own copies, because the pointers passed to the entry point need not outlive the
  // call.
  GLuint id;
  std::string name;
  float4 value;
};
// Held in globals because the GL entry point is a plain function pointer with no room for an
// object.
std::vector<NamedCall> gNamedCalls;
enum class Pending { kNone, kInvalidValue, kInvalidEnum };
Pending gPending = Pending::kNone;

// APIENTRY gives the function the calling convention of GL entry points, which it needs to be
// stored in the table and called through it.
void APIENTRY recordNamedParameter(GLuint id, GLsizei length, const GLubyte* name,
                                   const GLfloat* v) {
  // The name is taken by its given length, not up to a terminating zero, so a wrong length would
  // show in the comparison.
  gNamedCalls.push_back({id, std::string(reinterpret_cast<const char*>(name), length),
                         float4(v[0], v[1], v[2], v[3])});
  // Index 1048576 is beyond the driver's local parameters, so the real driver raises
  // GL_INVALID_VALUE and the caller finds a true pending error.
  if (gPending == Pending::kInvalidValue)
    glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 1u << 20, v);
  if (gPending == Pending::kInvalidEnum) glEnable(0xFFFF);
}

TEST_F(OGLProgramTest, NamedConstantsAlsoGoByName) {
  BindingContext context;
  std::unique_ptr<OGLProgram> program(vireo::compileFragmentProgram(kValidProgram));
  // Set by hand, because on this driver no names are collected from a program text.
  program->constantNames[2] = "scale";  // as an NVIDIA fp30 text would have it
  const float4 value(0.5f, 0.25f, 2, 4);

  // Without the entry point only the local parameter is set.
  vireo::gGLExt.ProgramNamedParameter4fvNV = nullptr;
  vireo::setProgramConstant(context, program.get(), 2, &value);
  expectFloat4(localParameter(2), value);
  EXPECT_EQ(program->constantCount, 3u);

  vireo::gGLExt.ProgramNamedParameter4fvNV = &recordNamedParameter;
  gNamedCalls.clear();
  gPending = Pending::kNone;
  vireo::setProgramConstant(context, program.get(), 2, &value);
  vireo::setProgramConstant(context, program.get(), 1, &value);  // no name: not by name
  // An assertion that ends the test, since the lines below read the first element.
  ASSERT_EQ(gNamedCalls.size(), 1u);
  EXPECT_EQ(gNamedCalls[0].id, program->programId);
  EXPECT_EQ(gNamedCalls[0].name, "scale");
  expectFloat4(gNamedCalls[0].value, value);

  // A program without that name (GL_INVALID_VALUE) is fine.
  gPending = Pending::kInvalidValue;
  vireo::setProgramConstant(context, program.get(), 2, &value);
  EXPECT_EQ(gNamedCalls.size(), 2u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Any other error breaks the precondition.
  gPending = Pending::kInvalidEnum;
#ifdef VXR_CHECKED
  EXPECT_PRECONDITION_DEATH(vireo::setProgramConstant(context, program.get(), 2, &value),
                            "oglkernel", "err==GL_NO_ERROR||err==GL_INVALID_VALUE");
#else
  // A new value is used so that the check cannot pass on what the earlier calls recorded: without
  // precondition checks the constant is stored despite the error.
  const float4 changed(9, 9, 9, 9);
  vireo::setProgramConstant(context, program.get(), 2, &changed);
  expectFloat4(program->constantValues[2], changed);
#endif
  gPending = Pending::kNone;
}

}  // namespace
