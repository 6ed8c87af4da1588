#include "tests/gpu/differential.h"

#include <gtest/gtest.h>

namespace differential {
namespace {

vireo::Runtime* gRuntime = nullptr;

// Makes the runtime before the first test and destroys it after the last, so
// that a GPU context goes before the platform layer's own state does.
class RuntimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gRuntime = backEnd().create();
    ASSERT_NE(gRuntime, nullptr) << "the " << backEnd().name
                                 << " back end did not start on this machine";
  }
  void TearDown() override {
    delete gRuntime;
    gRuntime = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace

vireo::Runtime* runtime() { return gRuntime; }

StreamPtr makeView(vireo::Stream* s, const std::vector<int>& start, const std::vector<int>& end) {
  // The corners of the domain forms are written x first.
  switch (start.size()) {
    case 1:
      return StreamPtr(s->domain(start[0], end[0]));
    case 2:
      return StreamPtr(s->domain(vireo::int2(start[1], start[0]), vireo::int2(end[1], end[0])));
    case 3:
      return StreamPtr(s->domain(vireo::int3(start[2], start[1], start[0]),
                                 vireo::int3(end[2], end[1], end[0])));
    default:
      return StreamPtr(s->domain(vireo::int4(start[3], start[2], start[1], start[0]),
                                 vireo::int4(end[3], end[2], end[1], end[0])));
  }
}

}  // namespace differential
