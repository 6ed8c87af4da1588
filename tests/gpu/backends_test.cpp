// The runtime's registry of back ends (runtime/backends.h) against the
// build: every row is read by the build (KESTREL_REGISTRY_ROWS, the names
// runtime/CMakeLists.txt reads), and every row has its folder of tests,
// tests/gpu/<name>/ (KESTREL_BACK_END_FOLDERS, the folders tests/gpu/
// added), so that the conformance and differential suites run each back end
// the runtime can choose.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/backends.h"

namespace {

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (const vireo::BackEnd& backEnd : vireo::kBackEnds) names.push_back(backEnd.name);
  return names;
}

TEST(BackEnds, TheBuildReadsEveryRowInOrder) {
  EXPECT_EQ(splitList(KESTREL_REGISTRY_ROWS), registryNames());
}

TEST(BackEnds, EveryRowHasAFolderOfTests) {
  const std::vector<std::string> folders = splitList(KESTREL_BACK_END_FOLDERS);
  const std::set<std::string> built(folders.begin(), folders.end());
  for (const std::string& name : registryNames()) {
    EXPECT_EQ(built.count(name), 1u)
        << "the registry's back end " << name << " has no folder tests/gpu/" << name
        << "/ (its CMakeLists.txt and backend.cpp): no conformance or differential suite runs it";
  }
}

TEST(BackEnds, NamesAreDistinct) {
  const std::vector<std::string> names = registryNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

}  // namespace
