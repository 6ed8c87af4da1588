// Installs this build into a fresh prefix (cmake --install) and builds
// examples/ against it as a separate CMake project that finds the runtime
// with find_package(Vireo) alone. CTest runs it before install_tests, which
// use what it leaves in KESTREL_OUTSIDE_DIR.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runCommand;

std::string describe(const ProcessResult& r) {
  return "exit status " + std::to_string(r.exitStatus) + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err;
}

TEST(InstalledPackage, BuildsTheExampleAsAnOutsideProject) {
  const std::string root = KESTREL_OUTSIDE_DIR;
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  const std::string prefix = root + "/prefix";
  const std::string build = root + "/example-build";

  const ProcessResult install =
      runCommand({KESTREL_CMAKE, "--install", KESTREL_BINARY_DIR, "--prefix", prefix}, {});
  ASSERT_EQ(install.exitStatus, 0) << describe(install);

  // This build's generator (its make program is that generator's), compiler
  // and flags: the sanitizer build's libraries link only with the
  // sanitizers' flags.
  const ProcessResult configure = runCommand(
      {KESTREL_CMAKE, "-S", std::string(KESTREL_SOURCE_DIR) + "/examples", "-B", build, "-G",
       KESTREL_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" KESTREL_MAKE_PROGRAM, "-DCMAKE_CXX_COMPILER=" KESTREL_CXX,
       "-DCMAKE_BUILD_TYPE=" KESTREL_BUILD_TYPE, "-DCMAKE_CXX_FLAGS=" KESTREL_CXX_FLAGS,
       "-DCMAKE_EXE_LINKER_FLAGS=" KESTREL_LINKER_FLAGS, "-DCMAKE_PREFIX_PATH=" + prefix},
      {});
  ASSERT_EQ(configure.exitStatus, 0) << describe(configure);

  const ProcessResult compile = runCommand({KESTREL_CMAKE, "--build", build}, {});
  ASSERT_EQ(compile.exitStatus, 0) << describe(compile);
}

}  // namespace
