// The runtime as an outside project uses it, from the prefix the setup test
// installed this build into: the example built there as a separate CMake
// project (find_package(Vireo)) runs on every back end and on a machine
// whose EGL library cannot be loaded; the example also builds with
// pkg-config; each installed header compiles on its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace {

using testing_support::EnvChanges;
using testing_support::ProcessResult;
using testing_support::runCommand;

// The example's whole standard output, worked by hand: a[i] = i,
// b[i] = 100 - i, out = 3 a + b = 2 i + 100 over 4 x 8 elements; the sum is
// 2 x 496 + 3200 = 4192; the view is columns 2 to 5 of rows 1 and 2.
std::string expectedOutput(const std::string& where) {
  return "out = a * 3 + b (4 x 8, streams in " + where +
         "):\n"
         "  100 102 104 106 108 110 112 114\n"
         "  116 118 120 122 124 126 128 130\n"
         "  132 134 136 138 140 142 144 146\n"
         "  148 150 152 154 156 158 160 162\n"
         "sum of out: 4192\n"
         "out, columns 2 to 5 of rows 1 to 2:\n"
         "  120 122 124 126\n"
         "  136 138 140 142\n"
         "all results match the host's\n";
}

std::string describe(const ProcessResult& r) {
  return "exit status " + std::to_string(r.exitStatus) + ", signal " +
         std::to_string(r.signal) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Splits pkg-config's answer into arguments (it quotes nothing here).
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Where the setup test (install_setup_test.cpp) left the installed package
// and the example it built from it as an outside CMake project.
class InstalledPackage : public ::testing::Test {
 protected:
  const std::string root_ = KESTREL_OUTSIDE_DIR;
  const std::string prefix_ = root_ + "/prefix";
  const std::string example_ = root_ + "/example-build/vireo_example";
};

TEST_F(InstalledPackage, HoldsTheProgramsHeadersLibrariesAndPackageFiles) {
  const std::string lib = prefix_ + "/" KESTREL_INSTALL_LIBDIR;
  for (const char* program : {"kestrel", "kestrel-checked"}) {
    EXPECT_TRUE(isExecutable(prefix_ + "/bin/" + program)) << program;
  }
  for (const std::string& file :
       {prefix_ + "/include/vireo/vxr.h", prefix_ + "/include/vireo/gpudescriptor.h",
        prefix_ + "/include/vireo/cpukernel.h", lib + "/libvireo.a",
        lib + "/libvireo_checked.a", lib + "/cmake/Vireo/VireoConfig.cmake",
        lib + "/cmake/Vireo/VireoConfigVersion.cmake", lib + "/pkgconfig/vireo.pc",
        lib + "/pkgconfig/vireo_checked.pc"}) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  }
}

struct BackEndCase {
  const char* runtime;
  const char* where;
};
void PrintTo(const BackEndCase& c, std::ostream* os) { *os << c.runtime; }

class InstalledExample : public InstalledPackage,
                         public ::testing::WithParamInterface<BackEndCase> {};

// Built as an outside CMake project, the example computes every result
// right on each back end, and the GPU ones really run (no fall-back).
TEST_P(InstalledExample, RunsOnTheBackEnd) {
  const ProcessResult r = runCommand({example_}, {{"VXR_RUNTIME", GetParam().runtime}});
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(r.out, expectedOutput(GetParam().where));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, InstalledExample,
                         ::testing::Values(BackEndCase{"cpu", "host memory"},
                                           BackEndCase{"ogl", "GPU textures"},
                                           BackEndCase{"dx9", "GPU textures"}),
                         [](const auto& info) { return std::string(info.param.runtime); });

// A machine without a working EGL: the directory searched first holds a
// libEGL.so.1 that cannot be loaded. The program still starts (nothing links
// EGL or GL); asking for the OpenGL back end ends with the window report, as
// the benchmark does, and Direct3D 9 falls back to the CPU and computes right.
class WithoutEGL : public InstalledPackage {
 protected:
  void SetUp() override {
    dir_ = testing_support::makeTempDir();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/libEGL.so.1").close();
  }
  void TearDown() override {
    std::remove((dir_ + "/libEGL.so.1").c_str());
    rmdir(dir_.c_str());
  }
  ProcessResult run(const char* runtime) {
    return runCommand({example_}, {{"VXR_RUNTIME", runtime}, {"LD_LIBRARY_PATH", dir_}});
  }
  std::string dir_;
};

TEST_F(WithoutEGL, OpenGLReportsTheWindow) {
  const ProcessResult r = run("ogl");
  EXPECT_EQ(r.exitStatus, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("Vireo Runtime \\(gpu\\) - oglwindow\\([0-9]+\\): Failed to create "
                        "window\n")))
      << r.err;
}

TEST_F(WithoutEGL, Direct3D9FallsBackToTheCPU) {
  const ProcessResult r = run("dx9");
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(r.out, expectedOutput("host memory"));
  const std::string fallBack = "Unable to initialize DX9 runtime, falling back to CPU\n";
  ASSERT_GE(r.err.size(), fallBack.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - fallBack.size()), fallBack);
}

// The example built with nothing but pkg-config's flags, over each runtime
// build, runs right.
class PkgConfigBuild : public InstalledPackage,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P(PkgConfigBuild, LinksAndRunsTheExample) {
  const std::string package = GetParam();
  const EnvChanges env = {{"PKG_CONFIG_PATH", prefix_ + "/" KESTREL_INSTALL_LIBDIR "/pkgconfig"}};
  const ProcessResult flags = runCommand({KESTREL_PKG_CONFIG, "--cflags", "--libs", package}, env);
  ASSERT_EQ(flags.exitStatus, 0) << describe(flags);

  const std::string examples = std::string(KESTREL_SOURCE_DIR) + "/examples/";
  const std::string program = root_ + "/example-" + package;
  std::vector<std::string> command = {KESTREL_CXX, "-std=c++17"};
  for (const std::string& f : words(KESTREL_CXX_FLAGS)) command.push_back(f);
  for (const char* source : {"main.cpp", "scaleadd.cpp", "sum.cpp"})
    command.push_back(examples + source);
  command.insert(command.end(), {"-o", program});
  for (const std::string& f : words(flags.out)) command.push_back(f);
  for (const std::string& f : words(KESTREL_LINKER_FLAGS)) command.push_back(f);
  const ProcessResult compile = runCommand(command, {});
  ASSERT_EQ(compile.exitStatus, 0) << describe(compile);

  const ProcessResult r = runCommand({program}, {{"VXR_RUNTIME", "ogl"}});
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
  EXPECT_EQ(r.out, expectedOutput("GPU textures"));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Packages, PkgConfigBuild, ::testing::Values("vireo", "vireo_checked"));

// Each installed header compiles alone, with only the installed include
// directory: it includes what it uses.
class InstalledHeader : public InstalledPackage,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(InstalledHeader, CompilesOnItsOwn) {
  const std::string source = root_ + "/include-" + GetParam() + ".cpp";
  std::ofstream(source) << "#include \"vireo/" << GetParam() << ".h\"\n";
  const ProcessResult r =
      runCommand({KESTREL_CXX, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                  "-fsyntax-only", "-I" + prefix_ + "/include", source},
                 {});
  EXPECT_EQ(r.exitStatus, 0) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Headers, InstalledHeader,
                         ::testing::Values("vxr", "gpudescriptor", "cpukernel"));

}  // namespace
