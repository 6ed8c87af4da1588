// The OpenGL entry-point loader, the extension and vendor probes and the GL
// error check: their logic over given strings, and on the real driver.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "tests/gpu/ogl/ogltesting.h"
#include "tests/support/testing.h"

namespace {

using testing_support::regexEscape;

// The order is part of the contract: the loader tests expect the names to be asked for in this
// sequence, and use the same index for the table's entries. The two names at the end are the ones
// a driver may lack, so a new required name belongs before them.
const char* const kEntryPoints[] = {
    "glMultiTexCoord2fvARB", "glMultiTexCoord4fvARB", "glActiveTextureARB",
    "glGenProgramsARB",      "glBindProgramARB",      "glProgramStringARB",
    "glProgramLocalParameter4fvARB",
    "wglCreatePbufferARB",   "wglGetPbufferDCARB",    "wglReleasePbufferDCARB",
    "wglDestroyPbufferARB",  "wglChoosePixelFormatARB",
    "wglBindTexImageARB",    "wglReleaseTexImageARB",
    "glDrawBuffersATI",      "glProgramNamedParameter4fvNV"};
// The leading names of kEntryPoints, index 0 to 13, up to wglReleaseTexImageARB. Indices 14 and 15
// may load as null.
constexpr std::size_t kRequiredEntryPoints = 14;

// What a driver without the NV extensions but with everything the back end
// needs lists (as llvmpipe does).
constexpr char kATIStyleExtensions[] =
    "GL_ARB_multitexture GL_ARB_fragment_program GL_ARB_vertex_program GL_ATI_draw_buffers "
    "GL_EXT_texture_rectangle GL_ATI_texture_float GL_ARB_texture_rectangle";
// An NVIDIA driver that lists the second fragment-program extension only.
constexpr char kNVStyleExtensions[] =
    "GL_ARB_multitexture GL_ARB_fragment_program GL_NV_float_buffer GL_NV_fragment_program2 "
    "GL_NV_texture_rectangle";

// Must match the probe's own list exactly. A name missing here makes the full list fail the probe,
// and a name the probe does not ask for makes the list without it pass.
const char* const kNVProbe[] = {"GL_ARB_fragment_program", "GL_NV_float_buffer",
                                "GL_NV_fragment_program", "GL_NV_texture_rectangle"};
const char* const kATIProbe[] = {"GL_ARB_fragment_program", "GL_ARB_vertex_program",
                                 "GL_ATI_draw_buffers", "GL_EXT_texture_rectangle",
                                 "GL_ATI_texture_float"};

// Builds an extension string the way a driver lists one: a space goes before each name but the
// first, so {"a", "b"} gives "a b" with no space at either end.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// Each entry of a probe's list is needed: the full list passes, every list
// with one entry left out fails.
template <std::size_t N, typename Probe>
void expectProbeNeedsEach(const char* const (&list)[N], Probe probe) {
  std::vector<std::string> all(list, list + N);
  EXPECT_TRUE(probe(joined(all).c_str()));
  // For kNVProbe with left == 2 the probe sees "GL_ARB_fragment_program GL_NV_float_buffer
  // GL_NV_texture_rectangle" and must refuse it.
  for (std::size_t left = 0; left < N; ++left) {
    std::vector<std::string> some;
    for (std::size_t i = 0; i < N; ++i)
      if (i != left) some.push_back(list[i]);
    EXPECT_FALSE(probe(joined(some).c_str())) << "without " << list[left];
  }
}

TEST(OGLExtensions, SupportMatchesWholeNamesOnly) {
  struct Case {
    const char* extensions;
    const char* name;
    bool supported;
  };
  // A plain substring search would get several of these wrong. A hit counts only when a space or
  // an end of the string bounds it on both sides, and a rejected hit must not stop the search. An
  // empty name is found in any string by a substring search, yet must be unsupported; a null list
  // supports nothing.
  const Case cases[] = {
      {"GL_ARB_multitexture GL_ARB_fragment_program", "GL_ARB_fragment_program", true},
      {"GL_ARB_fragment_program GL_ARB_multitexture", "GL_ARB_fragment_program", true},
      {"GL_ARB_fragment_program", "GL_ARB_fragment_program", true},
      // Longer names that contain the wanted one are other extensions.
      {"GL_NV_fragment_program2", "GL_NV_fragment_program", false},
      {"GL_ARB_fragment_program_shadow", "GL_ARB_fragment_program", false},
      {"GL_ARB_fragment_program_shadow GL_ARB_multitexture", "GL_ARB_fragment_program", false},
      {"XGL_ARB_fragment_program", "GL_ARB_fragment_program", false},
      // ... and the wanted one may still come after them.
      {"GL_ARB_fragment_program_shadow GL_ARB_fragment_program", "GL_ARB_fragment_program",
       true},
      {"GL_NV_fragment_program2 GL_NV_fragment_program ", "GL_NV_fragment_program", true},
      {"GL_ARB_vertex_program", "GL_ARB_fragment_program", false},
      {"GL_ARB_fragment", "GL_ARB_fragment_program", false},
      {"", "GL_ARB_fragment_program", false},
      {"GL_ARB_fragment_program", "", false},
      {nullptr, "GL_ARB_fragment_program", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vireo::isExtensionSupported(c.extensions, c.name), c.supported)
        << (c.extensions ? c.extensions : "(null)") << " / " << c.name;
}

TEST(OGLExtensions, ProbesNeedEveryExtensionOfTheirList) {
  // The lambda settles which form is tested, the one that takes a string; the driver tests also
  // call these probes with no argument.
  expectProbeNeedsEach(kNVProbe, [](const char* e) { return vireo::hasNVExtensions(e); });
  expectProbeNeedsEach(kATIProbe, [](const char* e) { return vireo::hasATIExtensions(e); });

  EXPECT_TRUE(vireo::hasATIExtensions(kATIStyleExtensions));
  EXPECT_FALSE(vireo::hasNVExtensions(kATIStyleExtensions));
  // "GL_NV_fragment_program2" is not the entry "GL_NV_fragment_program".
  EXPECT_FALSE(vireo::hasNVExtensions(kNVStyleExtensions));
  // The added name is the only one kNVStyleExtensions lacks, so this shows that the refusal just
  // above came from that entry alone.
  EXPECT_TRUE(vireo::hasNVExtensions(
      (std::string(kNVStyleExtensions) + " GL_NV_fragment_program").c_str()));
  EXPECT_FALSE(vireo::hasATIExtensions(kNVStyleExtensions));
}

TEST(OGLExtensions, MissingListsNameWhatEachFlavourLacks) {
  EXPECT_EQ(vireo::missingATIExtensions(kATIStyleExtensions), "");
  // The missing names come back in the order of the probe's list, separated by single spaces,
  // whatever the order in the driver's string.
  EXPECT_EQ(vireo::missingNVExtensions(kATIStyleExtensions),
            "GL_NV_float_buffer GL_NV_fragment_program GL_NV_texture_rectangle");
  // Whole names here too: fp2 does not stand for fp.
  EXPECT_EQ(vireo::missingNVExtensions(kNVStyleExtensions), "GL_NV_fragment_program");
  EXPECT_EQ(vireo::missingATIExtensions(""),
            "GL_ARB_fragment_program GL_ARB_vertex_program GL_ATI_draw_buffers "
            "GL_EXT_texture_rectangle GL_ATI_texture_float");
  // Null reads as an empty list here, so everything is missing. hasNVExtensions differs: with
  // VXR_CHECKED it treats null as a broken precondition.
  EXPECT_EQ(vireo::missingNVExtensions(nullptr),
            "GL_ARB_fragment_program GL_NV_float_buffer GL_NV_fragment_program "
            "GL_NV_texture_rectangle");
}

TEST(OGLExtensions, VendorsAreSubstringTests) {
  struct Case {
    const char* vendor;
    bool nvidia, ati;
  };
  // The match is case-sensitive and may fall anywhere in the string: "COMPATIBLE" holds "ATI"
  // after "COMP", while "Ati" does not match and the lower-case "ati" in "Corporation" does not
  // make NVIDIA's string an ATI one.
  const Case cases[] = {
      {"NVIDIA Corporation", true, false},
      {"ATI Technologies Inc.", false, true},
      {"COMPATIBLE GRAPHICS", false, true},  // contains the three capitals
      {"Ati", false, false},
      {"Mesa", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vireo::isNVIDIAVendor(c.vendor), c.nvidia) << c.vendor;
    EXPECT_EQ(vireo::isATIVendor(c.vendor), c.ati) << c.vendor;
  }
  // Null is a plain "no" for the ATI test in every build, unlike isNVIDIAVendor, whose answer to
  // null depends on VXR_CHECKED.
  EXPECT_FALSE(vireo::isATIVendor(nullptr));
}

TEST(OGLExtensions, NVProbesNeedTheirStrings) {
#ifdef VXR_CHECKED
  EXPECT_PRECONDITION_DEATH(vireo::hasNVExtensions(nullptr), "nvcontext", "ext");
  EXPECT_PRECONDITION_DEATH(vireo::isNVIDIAVendor(nullptr), "nvcontext", "vendor");
#else
  // Not checked here: no string means no support.
  EXPECT_FALSE(vireo::hasNVExtensions(nullptr));
  EXPECT_FALSE(vireo::isNVIDIAVendor(nullptr));
#endif
}

TEST(OGLExtensions, RequireEndsWhenMissing) {
  // An extension that is listed lets the call return; were it to exit, the whole test program
  // would end here. The renderer string serves only the message of the failing case.
  vireo::requireExtension(kATIStyleExtensions, "Renderer", "GL_ATI_texture_float");
  EXPECT_EXIT(
      vireo::requireExtension(kATIStyleExtensions, "Some Renderer 1.0", "GL_NV_float_buffer"),
      ::testing::ExitedWithCode(1),
      "^Extension GL_NV_float_buffer not found for graphics card: \n Some Renderer 1\\.0\n$");
}

// ---------------------------------------------------------------------------
// The loader over a fake driver

// The table's entries in order, as untyped pointers: the sixteen of the
// extensions the back end requires or selects on, then the five
// framebuffer-object ones.
std::vector<PROC> entriesOf(const vireo::GLExtensionFunctions& table) {
  // The copy below reads the table as a plain array, which holds only while it consists of
  // pointers and nothing else. A new entry point stops the build here; the count of 21 and the
  // index ranges 0 to 15 and 16 to 20 in the tests then need to change together.
  static_assert(sizeof table == sizeof(PROC) * 21, "one pointer per entry point");
  std::vector<PROC> entries(21);
  std::memcpy(entries.data(), &table, sizeof table);
  return entries;
}

// Answers every name with a distinct non-null address, except the names in
// `missing`, and records the names asked for.
struct FakeDriver {
  std::vector<std::string> missing;
  std::vector<std::string> asked;

  static void stub() {}
  vireo::GLProcFetcher fetcher() {
    // The function keeps a pointer to this driver, so the driver must outlive it. It reads
    // `missing` at the time of each call, and records a name before looking it up, so names that
    // yield null are in `asked` too.
    return [this](const char* name) -> PROC {
      asked.push_back(name);
      for (const std::string& m : missing)
        if (m == name) return nullptr;
      // Every name that is found gets this one address. The table therefore shows only which
      // entries were filled; which names were fetched, and in what order, is checked through
      // `asked`.
      return &stub;
    };
  }
};

TEST(OGLLoader, FetchesEveryNameInOrderAndFillsTheTable) {
  FakeDriver driver;
  // Starts out all null, so a non-null entry afterwards can only have come from the loader.
  vireo::GLExtensionFunctions table = {};
  vireo::loadGLFunctions(table, kATIStyleExtensions, "Renderer", driver.fetcher());
  EXPECT_EQ(driver.asked,
            std::vector<std::string>(std::begin(kEntryPoints), std::end(kEntryPoints)));
  const std::vector<PROC> entries = entriesOf(table);
  // Stops at 16 because this extension string offers neither framebuffer-object extension; the
  // last five entries have their own test.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(entries[i], &FakeDriver::stub) << kEntryPoints[i];

  // A second run fetches everything again and overwrites the table.
  driver.asked.clear();
  driver.missing = {"glDrawBuffersATI", "glProgramNamedParameter4fvNV"};
  vireo::loadGLFunctions(table, kATIStyleExtensions, "Renderer", driver.fetcher());
  // Still 16: a missing optional entry does not cut the run short, and its name is asked for like
  // the others.
  EXPECT_EQ(driver.asked.size(), 16u);
  // The two optional entries may be missing.
  EXPECT_EQ(table.DrawBuffersATI, nullptr);
  // The first run left the stub's address here, so null proves that the second run stored the
  // failed lookup instead of keeping the old pointer.
  EXPECT_EQ(table.ProgramNamedParameter4fvNV, nullptr);
  EXPECT_NE(table.ReleaseTexImageARB, nullptr);
}

// The framebuffer-object entries come under the names the extension string
// offers, and only then; with none of the two extensions they stay null
// (a fetched name could be a dispatch stub).
TEST(OGLLoader, FetchesFramebufferObjectsByTheOfferedNames) {
  // The last case begins with a real extension name but is a different one, so a loader that
  // matched by substring would wrongly fetch the EXT names for it.
  const struct {
    const char* extension;
    std::vector<std::string> names;
  } kCases[] = {
      {"GL_ARB_framebuffer_object",
       {"glGenFramebuffers", "glDeleteFramebuffers", "glBindFramebuffer",
        "glFramebufferTexture2D", "glCheckFramebufferStatus"}},
      {"GL_EXT_framebuffer_object",
       {"glGenFramebuffersEXT", "glDeleteFramebuffersEXT", "glBindFramebufferEXT",
        "glFramebufferTexture2DEXT", "glCheckFramebufferStatusEXT"}},
      {"GL_EXT_framebuffer_object_fake", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extension);
    FakeDriver driver;
    vireo::GLExtensionFunctions table = {};
    // The base string satisfies the loader's required extensions, so the cases differ only in the
    // framebuffer-object name added at the end.
    const std::string extensions = std::string(kATIStyleExtensions) + " " + c.extension;
    vireo::loadGLFunctions(table, extensions.c_str(), "Renderer", driver.fetcher());
    // The first 16 requests are those of kEntryPoints, made in every case; what follows them is
    // due to the added extension.
    const std::vector<std::string> extra(driver.asked.begin() + 16, driver.asked.end());
    EXPECT_EQ(extra, c.names);
    EXPECT_EQ(vireo::hasFramebufferObjects(table), !c.names.empty());
    const std::vector<PROC> entries = entriesOf(table);
    for (std::size_t i = 16; i < 21; ++i) {
      EXPECT_EQ(entries[i], c.names.empty() ? nullptr : &FakeDriver::stub) << i;
    }
  }
  // One entry the driver lacks leaves the path unavailable.
  FakeDriver driver;
  // The last of the five names, so the other four entries are filled when hasFramebufferObjects is
  // asked. Unlike a missing required entry, this one does not end the program.
  driver.missing = {"glCheckFramebufferStatus"};
  vireo::GLExtensionFunctions table = {};
  const std::string extensions = std::string(kATIStyleExtensions) + " GL_ARB_framebuffer_object";
  vireo::loadGLFunctions(table, extensions.c_str(), "Renderer", driver.fetcher());
  EXPECT_FALSE(vireo::hasFramebufferObjects(table));
}

TEST(OGLLoader, EveryRequiredEntryPointIsFatalWhenMissing) {
  // Leaves out one name at a time. The extension string is complete, so the report must come from
  // the entry point itself, and it must carry that name.
  for (std::size_t i = 0; i < kRequiredEntryPoints; ++i) {
    const std::string name = kEntryPoints[i];
    EXPECT_FATAL(
        {
          FakeDriver driver;
          driver.missing = {name};
          vireo::GLExtensionFunctions table = {};
          vireo::loadGLFunctions(table, kATIStyleExtensions, "Renderer", driver.fetcher());
        },
        "oglfunc", "Failed to load" + name);
  }
}

TEST(OGLLoader, RequiresFragmentProgramsMultitextureAndRectangles) {
  // Returning at all is the success here; the table and the names asked for are dropped.
  const auto load = [](const char* extensions) {
    FakeDriver driver;
    vireo::GLExtensionFunctions table = {};
    vireo::loadGLFunctions(table, extensions, "Card X", driver.fetcher());
  };
  // Any one of the three texture-rectangle names will do.
  load("GL_ARB_fragment_program GL_ARB_multitexture GL_ARB_texture_rectangle");
  load("GL_ARB_fragment_program GL_ARB_multitexture GL_NV_texture_rectangle");
  load("GL_ARB_fragment_program GL_ARB_multitexture GL_EXT_texture_rectangle");

  EXPECT_EXIT(load("GL_ARB_multitexture GL_ARB_texture_rectangle"), ::testing::ExitedWithCode(1),
              "^Extension GL_ARB_fragment_program not found for graphics card: \n Card X\n$");
  // With both fragment programs and multitexture absent, the report names fragment programs: that
  // check comes first, and the first failure ends the process.
  EXPECT_EXIT(load("GL_ARB_texture_rectangle"), ::testing::ExitedWithCode(1),
              "^Extension GL_ARB_fragment_program not found for graphics card: \n Card X\n$");
  EXPECT_EXIT(load("GL_ARB_fragment_program GL_ARB_texture_rectangle"),
              ::testing::ExitedWithCode(1),
              "^Extension GL_ARB_multitexture not found for graphics card: \n Card X\n$");
  // No single name can be reported when all three alternatives are absent, so this message has its
  // own wording. GL_ATI_texture_float does not stand in for a rectangle extension.
  EXPECT_EXIT(load("GL_ARB_fragment_program GL_ARB_multitexture GL_ATI_texture_float"),
              ::testing::ExitedWithCode(1),
              "^Texture Rectangle extension not found for graphics card: \n Card X\n$");
}

// ---------------------------------------------------------------------------
// GL error reports

TEST(OGLCheckGL, ReportNamesTheErrorAndTheCaller) {
  struct Case {
    unsigned code;
    const char* line;
  };
  // The codes 0x0500 to 0x0505 have names; any other tried here gets the "Unknown" line, which
  // keeps the line number and unit but not the code. Each report ends in a newline.
  const Case cases[] = {
      {0x0500, "GL: glGetError returned GL_INVALID_ENUM on line 12 of oglkernel\n"},
      {0x0501, "GL: glGetError returned GL_INVALID_VALUE on line 12 of oglkernel\n"},
      {0x0502, "GL: glGetError returned GL_INVALID_OPERATION on line 12 of oglkernel\n"},
      {0x0503, "GL: glGetError returned GL_STACK_OVERFLOW on line 12 of oglkernel\n"},
      {0x0504, "GL: glGetError returned GL_STACK_UNDERFLOW on line 12 of oglkernel\n"},
      {0x0505, "GL: glGetError returned GL_OUT_OF_MEMORY on line 12 of oglkernel\n"},
      {0x0506, "GL: Unknown GL error on line 12 of oglkernel\n"},
      {0x8031, "GL: Unknown GL error on line 12 of oglkernel\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vireo::glErrorReport(c.code, 12, "oglkernel"), c.line);
}

// ---------------------------------------------------------------------------
// On the real driver

using OGLDriverTest = testing_support::OGLTest;

// glGetString returns unsigned characters, hence the cast. It needs a current context, so call it
// only from tests on the OGLTest fixture.
const char* glString(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }

TEST_F(OGLDriverTest, LoaderFillsEveryRequiredEntry) {
  const std::vector<PROC> entries = entriesOf(vireo::gGLExt);
  // Checks the required entries only, since the optional and framebuffer-object ones depend on
  // what the driver offers.
  for (std::size_t i = 0; i < kRequiredEntryPoints; ++i)
    EXPECT_NE(entries[i], nullptr) << kEntryPoints[i];
  // The table's entries really call the driver.
  glActiveTextureARB(GL_TEXTURE3_ARB);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
  EXPECT_EQ(active, GL_TEXTURE3_ARB);
  // The context is shared by all driver tests of the process, so the active unit is put back for
  // those that follow.
  glActiveTextureARB(GL_TEXTURE0_ARB);
}

TEST_F(OGLDriverTest, ProbesChooseTheATIFlavourHere) {
  EXPECT_TRUE(vireo::isExtensionSupported("GL_ARB_fragment_program"));
  EXPECT_FALSE(vireo::isExtensionSupported("GL_NV_fragment_program"));
  EXPECT_TRUE(vireo::hasATIExtensions());
  EXPECT_FALSE(vireo::hasNVExtensions());
  EXPECT_FALSE(vireo::isNVIDIAVendor()) << glString(GL_VENDOR);
  // Does not assume a vendor: it only asks that the form without an argument agree with the one
  // given the driver's own vendor string.
  EXPECT_EQ(vireo::isATIVendor(), vireo::isATIVendor(glString(GL_VENDOR)));
  vireo::requireExtension("GL_ARB_multitexture");
  // The renderer string comes from the driver and may hold characters such as parentheses, so it
  // is escaped before it joins the pattern.
  EXPECT_EXIT(vireo::requireExtension("GL_NV_float_buffer"), ::testing::ExitedWithCode(1),
              "^Extension GL_NV_float_buffer not found for graphics card: \n " +
                  regexEscape(glString(GL_RENDERER)) + "\n$");
}

TEST_F(OGLDriverTest, CheckWritesNothingWithoutAnError) {
  ::testing::internal::CaptureStderr();
  vireo::checkGLError(__LINE__, "oglfunc_test");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OGLDriverTest, CheckReportsAPendingError) {
  // 0xFFFF is not a capability glEnable knows, so GL records GL_INVALID_ENUM. The 77 is passed in
  // by hand and must come through unchanged.
  const std::string line = "GL: glGetError returned GL_INVALID_ENUM on line 77 of oglfunc_test\n";
#ifdef VXR_CHECKED
  // The report is written before the precondition fails, so the child's output holds both lines in
  // that order and then ends by abort.
  EXPECT_EXIT(
      {
        glEnable(0xFFFF);
        vireo::checkGLError(77, "oglfunc_test");
      },
      ::testing::KilledBySignal(SIGABRT),
      "^" + regexEscape(line) + "oglcheckgl\\([0-9]+\\): precondition failed: r==GL_NO_ERROR\n$");
#else
  // Without precondition checks the line is written and the check returns;
  // the one code it fetched is gone.
  glEnable(0xFFFF);
  ::testing::internal::CaptureStderr();
  vireo::checkGLError(77, "oglfunc_test");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
  // glGetError clears the code it returns, so a check that has reported an error leaves none
  // pending for TearDown or a later test.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
#endif
}

// The macro checks at the line of the call, under the calling scope's
// kSourceUnit.
TEST_F(OGLDriverTest, TheMacroChecksAtTheCallersUnitAndLine) {
  // The macro picks this name up from the scope it is used in, so the reports below must say
  // "oglfunc_test".
  static constexpr char kSourceUnit[] = "oglfunc_test";
  ::testing::internal::CaptureStderr();
  VXR_CHECK_GL();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto reportOn = [](int line) {
    return "GL: glGetError returned GL_INVALID_ENUM on line " + std::to_string(line) +
           " of oglfunc_test\n";
  };
#ifdef VXR_CHECKED
  // Must stay directly above the statement with the macro, and that call must stay on the
  // statement's first line; anything put between them makes the expected number wrong.
  const int line = __LINE__ + 1;
  EXPECT_EXIT({ glEnable(0xFFFF); VXR_CHECK_GL(); }, ::testing::KilledBySignal(SIGABRT),
              "^" + regexEscape(reportOn(line)) + "oglcheckgl\\(" KESTREL_DIGITS
              "\\): precondition failed: r==GL_NO_ERROR\n$");
#else
  glEnable(0xFFFF);
  ::testing::internal::CaptureStderr();
  // Names the very next line, so nothing may come between this and the macro call.
  const int line = __LINE__ + 1;
  VXR_CHECK_GL();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), reportOn(line));
#endif
}

}  // namespace
