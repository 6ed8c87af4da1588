// The owners of GL object names, over a delete call that records what it
// is given instead of reaching GL.
#include "runtime/gpu/ogl/oglnames.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// The names of every delete call, one entry per call.
std::vector<std::vector<GLuint>> gDeleteCalls;

struct RecordDeleteCall {
  void operator()(GLsizei count, const GLuint* names) const {
    gDeleteCalls.emplace_back(names, names + count);
  }
};

TEST(OwnedGLNames, DeletesTheNamesItHoldsInOneCallOnce) {
  gDeleteCalls.clear();
  {
    vireo::OwnedGLNames<RecordDeleteCall, 3> names;
    EXPECT_FALSE(names);
    names.reset();  // nothing held
    EXPECT_TRUE(gDeleteCalls.empty());

    GLuint* room = names.put();  // written as a glGen* call writes it
    room[0] = 5;
    room[1] = 6;
    room[2] = 7;
    EXPECT_TRUE(names);
    EXPECT_EQ(names.get(), 5u);
    EXPECT_EQ(names.get(2), 7u);
    names.reset();
    EXPECT_EQ(gDeleteCalls, (std::vector<std::vector<GLuint>>{{5, 6, 7}}));
    EXPECT_FALSE(names);
    names.reset();
    EXPECT_EQ(gDeleteCalls.size(), 1u);

    names.put()[1] = 9;
  }
  // Going, the owner deletes what it holds.
  EXPECT_EQ(gDeleteCalls, (std::vector<std::vector<GLuint>>{{5, 6, 7}, {0, 9, 0}}));
}

TEST(OwnedGLNames, ANameReadsAsItselfAndPutDeletesTheOneHeld) {
  gDeleteCalls.clear();
  vireo::OwnedGLNames<RecordDeleteCall> name;
  *name.put() = 4;
  const GLuint read = name;
  EXPECT_EQ(read, 4u);
  GLuint* room = name.put();
  EXPECT_EQ(gDeleteCalls, (std::vector<std::vector<GLuint>>{{4}}));
  EXPECT_EQ(*room, 0u);
  EXPECT_FALSE(name);
}

}  // namespace
