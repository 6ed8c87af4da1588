// GPU reductions over the recording context: the draws a reduction plans
// (techniques, bound textures, coordinates and regions) for inputs with and
// without leftover elements, the read-back of scalar results, the reuse of
// the runtime's scratch textures, the log line, and the fatal reports.
//
// The double does not run shaders, so results cannot be computed here; what
// is checked is the plan every back end executes.
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpuplan_reduce.h"
#include "runtime/gpu/gpustream.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/log.h"
#include "tests/gpu/plandraws.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/testing.h"

namespace {

using testing_support::RecordingContext;
using vireo::GPUKernel;

// A reduction descriptor with one technique per factor, in the given order.
// Each has one pass reading global samplers 0 and 1 and global
// interpolants 0 .. factor - 1 into global output 0. The shader of the k-th
// technique compiles to P<k + 1>.
vireo::GPUKernelDescriptor reductionDescriptor(const std::vector<int>& factors) {
  vireo::GPUKernelDescriptor descriptor;
  for (int f : factors) {
    vireo::GPUPass pass;
    pass.shaderText = "reduce";
    pass.samplers = {{0, 0}, {0, 1}};
    pass.outputs = {{0, 0}};
    for (int j = 0; j < f; ++j) pass.interpolants.push_back({0, j});
    descriptor.techniques.push_back({f, false, false, {pass}});
  }
  return descriptor;
}

std::vector<int> factorsUpTo(int largest) {
  std::vector<int> factors;
  for (int f = 2; f <= largest; ++f) factors.push_back(f);
  return factors;
}

std::string span(float from, float to) {
  return std::to_string(static_cast<int>(from)) + ".." + std::to_string(static_cast<int>(to));
}

// " x<from+j>..<to+j>,y0..<rows>" for j = 0 .. count - 1: the coordinates of
// a draw reading `count` shifted runs along x.
std::string alongX(int count, int from, int to, int rows) {
  std::string out;
  for (int j = 0; j < count; ++j)
    out += " x" + span(from + j, to + j) + ",y" + span(0, rows);
  return out;
}

std::string alongY(int count, int from, int to, int columns) {
  std::string out;
  for (int j = 0; j < count; ++j)
    out += " x" + span(0, columns) + ",y" + span(from + j, to + j);
  return out;
}

class GPUReduceTest : public ::testing::Test {
 protected:
  GPUReduceTest() { fresh(); }
  ~GPUReduceTest() override { release(); }

  // Starts over with a new context and runtime (no textures, no scratch).
  void fresh() {
    release();
    context_ = new RecordingContext;
    context_->ranks["arb"] = 1;
    runtime_ = std::make_unique<vireo::GPURuntime>();
    runtime_->initialize(context_);
  }

  GPUKernel* kernel(const std::vector<int>& factors) {
    const vireo::GPUKernelDescriptor descriptor = reductionDescriptor(factors);
    const void* table[] = {"arb", &descriptor, nullptr, nullptr};
    kernels_.emplace_back(GPUKernel::create(runtime_.get(), table));
    EXPECT_NE(kernels_.back(), nullptr);
    return kernels_.back().get();
  }

  // A stream with the given extents (slowest first) and field types.
  vireo::StreamHandle& stream(std::vector<unsigned> extents, std::vector<int> types = {1}) {
    streams_.push_back(std::make_unique<vireo::StreamHandle>(vireo::StreamHandle::adopt(
        runtime_->newStream(static_cast<unsigned>(types.size()), types.data(),
                            static_cast<unsigned>(extents.size()), extents.data()))));
    return *streams_.back();
  }

  // One line per draw: pixel shader, sampled textures (one for the copy
  // program, two otherwise) > render target 0, region, and each coordinate
  // set as the texel ranges it reads.
  std::vector<std::string> draws() const {
    std::vector<std::string> out;
    for (const RecordingContext::Draw& d : context_->draws) {
      auto bound = [this](const std::map<unsigned, vireo::TextureHandle>& m, unsigned i) {
        const auto it = m.find(i);
        return it == m.end() ? std::string("none") : context_->name(it->second);
      };
      const std::string shader = context_->name(d.pixelShader);
      std::string line = shader + " " + bound(d.samplers, 0);
      if (shader != "Pcopy") line += "," + bound(d.samplers, 1);
      line += ">" + bound(d.targets, 0) + " " + testing_support::format(d.region);
      for (const vireo::GPUInterpolant& i : d.interpolants) {
        const vireo::float4* v = i.vertices;
        line += " x" + span(v[0].x, (v[0].x + v[1].x) / 2) + ",y" +
                span(v[0].y, (v[0].y + v[2].y) / 2);
      }
      out.push_back(line);
    }
    return out;
  }

  // The calls, without the runtime's destroyTexture(null) before a scratch
  // texture is made (allowed, and none of the reduction's business).
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const std::string& c : context_->calls)
      if (c != "destroyTexture(null)") out.push_back(c);
    return out;
  }

  RecordingContext* context_ = nullptr;  // owned by the runtime

 private:
  // Kernels and streams go before the runtime whose context they use.
  void release() {
    kernels_.clear();
    streams_.clear();
    runtime_.reset();
  }

  struct Destroy {
    void operator()(GPUKernel* k) const { k->destroy(); }
  };
  std::vector<std::unique_ptr<GPUKernel, Destroy>> kernels_;
  std::vector<std::unique_ptr<vireo::StreamHandle>> streams_;
  std::unique_ptr<vireo::GPURuntime> runtime_;

 protected:
  vireo::GPURuntime& runtime() { return *runtime_; }
};

using Strings = std::vector<std::string>;

// 7 x 1 folded to a scalar with factors 2 and 3 only: factor 3 leaves
// element 6 over, which is copied aside, folded back in after the last step
// and read back. Every call, in order.
TEST_F(GPUReduceTest, SevenByOneWithFactorsTwoAndThreeMakesTheseCalls) {
  GPUKernel* k = kernel({2, 3});
  vireo::StreamHandle& in = stream({7});  // T1
  float result = -1;
  k->addStreamArg(in.get());
  k->addReduceArg(&result, 1);
  context_->clearRecords();
  k->runReduce();

  const Strings expected = {
      "makeTexture(1, 1, 0) = T2",  // the 1x1 target
      "openPassBatch",
      // Factor 3: elements 0-2 and 3-5 into two texels of scratch texture 0,
      // reading the six at exactly 3 texels per output.
      "makeTexture(2, 1, 0) = T3",
      "rectInterpolant(T1, 2x1, x 0..6, y 0..1)",
      "rectInterpolant(T1, 2x1, x 1..7, y 0..1)",
      "rectInterpolant(T1, 2x1, x 2..8, y 0..1)",
      "rectOutputRegion(T3, x 0..2, y 0..1)",
      "copyVertexShader",
      "setPassSampler(0, T1)",
      "setPassSampler(1, T1)",
      "setPassTarget(0, T3)",
      "setPassVertexShader(Vcopy)",
      "setPassPixelShader(P2)",
      "drawCoveringTriangle(R[0, 0, 2, 1], 3)",
      // Element 6 copied into scratch texture 2.
      "makeTexture(1, 1, 0) = T4",
      "copyPixelShader",
      "setPassPixelShader(Pcopy)",
      "setPassSampler(0, T1)",
      "rectInterpolant(T1, 1x1, x 6..13, y 0..1)",
      "setPassTarget(0, T4)",
      "rectOutputRegion(T4, x 0..1, y 0..1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 1)",
      // Factor 2 into scratch texture 1.
      "makeTexture(1, 1, 0) = T5",
      "rectInterpolant(T3, 1x1, x 0..2, y 0..1)",
      "rectInterpolant(T3, 1x1, x 1..3, y 0..1)",
      "rectOutputRegion(T5, x 0..1, y 0..1)",
      "copyVertexShader",
      "setPassSampler(0, T3)",
      "setPassSampler(1, T3)",
      "setPassTarget(0, T5)",
      "setPassVertexShader(Vcopy)",
      "setPassPixelShader(P1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 2)",
      // The end of the axis: the result and the leftover by factor 2.
      "rectInterpolant(T5, 1x1, x 0..1, y 0..1)",
      "rectInterpolant(T4, 1x1, x 0..1, y 0..1)",
      "rectOutputRegion(T5, x 0..1, y 0..1)",
      "noteSubdomainOutput(false)",
      "noteTranslatingTechnique(false)",
      "copyVertexShader",
      "setPassSampler(0, T5)",
      "setPassSampler(1, T4)",
      "setPassTarget(0, T5)",
      "setPassVertexShader(Vcopy)",
      "setPassPixelShader(P1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 2)",
      // The final copy and the read-back.
      "copyPixelShader",
      "setPassPixelShader(Pcopy)",
      "setPassSampler(0, T5)",
      "setPassTarget(0, T2)",
      "rectInterpolant(T5, 1x1, x 0..1, y 0..1)",
      "rectOutputRegion(T2, x 0..1, y 0..1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 1)",
      "closePassBatch",
      "readTexels(T2, stride 16, count 1, rank 1, [0]-[1], direct)",
  };
  EXPECT_EQ(calls(), expected);
}

// A translated 1 x 2 x 2 input (a 2 x 2 texture) folded to a scalar with
// factor 2: its two texel rows are copied into one 2 x 2 tile of a staging
// texture, with the context's modes cleared before the batch and the copy
// vertex program bound before each copy, then the tile is folded along x
// and along y. Every call, in order.
TEST_F(GPUReduceTest, StagedInputMakesTheseCalls) {
  GPUKernel* k = kernel({2});
  vireo::StreamHandle& in = stream({1, 2, 2});  // T1
  float result = -1;
  k->addStreamArg(in.get());
  k->addReduceArg(&result, 1);
  context_->clearRecords();
  k->runReduce();

  // The runtime's probes of the largest texture extent, which bound the
  // staging textures, are not the reduction's draws.
  Strings made;
  for (const std::string& c : calls())
    if (c.rfind("acceptsTextureExtent(", 0) != 0) made.push_back(c);
  const Strings expected = {
      "makeTexture(1, 1, 0) = T2",  // the 1x1 target
      "makeTexture(2, 2, 0) = T3",  // the staging texture: one tile of 2 x 2
      "noteSubdomainOutput(false)",
      "noteTranslatingTechnique(false)",
      "openPassBatch",
      // Texel row 0 of the input into row 0 of the tile.
      "copyVertexShader",
      "setPassVertexShader(Vcopy)",
      "copyPixelShader",
      "setPassPixelShader(Pcopy)",
      "setPassSampler(0, T1)",
      "setPassTarget(0, T3)",
      "rectInterpolant(T1, 2x1, x 0..2, y 0..1)",
      "rectOutputRegion(T3, x 0..2, y 0..1)",
      "drawCoveringTriangle(R[0, 0, 2, 1], 1)",
      // Texel row 1 into row 1 of the tile.
      "copyVertexShader",
      "setPassVertexShader(Vcopy)",
      "copyPixelShader",
      "setPassPixelShader(Pcopy)",
      "setPassSampler(0, T1)",
      "setPassTarget(0, T3)",
      "rectInterpolant(T1, 2x1, x 0..2, y 1..2)",
      "rectOutputRegion(T3, x 0..2, y 1..2)",
      "drawCoveringTriangle(R[0, 1, 2, 2], 1)",
      "closePassBatch",
      "openPassBatch",
      // The tile by 2 along x into scratch texture 0 ...
      "makeTexture(1, 2, 0) = T4",
      "rectInterpolant(T3, 1x2, x 0..2, y 0..2)",
      "rectInterpolant(T3, 1x2, x 1..3, y 0..2)",
      "rectOutputRegion(T4, x 0..1, y 0..2)",
      "copyVertexShader",
      "setPassSampler(0, T3)",
      "setPassSampler(1, T3)",
      "setPassTarget(0, T4)",
      "setPassVertexShader(Vcopy)",
      "setPassPixelShader(P1)",
      "drawCoveringTriangle(R[0, 0, 1, 2], 2)",
      // ... and by 2 along y into scratch texture 1.
      "makeTexture(1, 1, 0) = T5",
      "rectInterpolant(T4, 1x1, x 0..1, y 0..2)",
      "rectInterpolant(T4, 1x1, x 0..1, y 1..3)",
      "rectOutputRegion(T5, x 0..1, y 0..1)",
      "copyVertexShader",
      "setPassSampler(0, T4)",
      "setPassSampler(1, T4)",
      "setPassTarget(0, T5)",
      "setPassVertexShader(Vcopy)",
      "setPassPixelShader(P1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 2)",
      // The result into the target, the staging texture destroyed, the
      // read-back.
      "copyPixelShader",
      "setPassPixelShader(Pcopy)",
      "setPassSampler(0, T5)",
      "setPassTarget(0, T2)",
      "rectInterpolant(T5, 1x1, x 0..1, y 0..1)",
      "rectOutputRegion(T2, x 0..1, y 0..1)",
      "drawCoveringTriangle(R[0, 0, 1, 1], 1)",
      "closePassBatch",
      "destroyTexture(T3)",
      "readTexels(T2, stride 16, count 1, rank 1, [0]-[1], direct)",
  };
  EXPECT_EQ(made, expected);
}

struct PlanCase {
  const char* name;
  std::vector<int> factors;
  std::vector<unsigned> input;   // extents, slowest first
  std::vector<unsigned> target;  // extents of a target stream; empty: a scalar
  Strings draws;
  Strings textures;  // makeTexture calls during the run
};

// Input T1, then the target T2 (stream or 1x1 texture), then the scratch
// textures in the order first needed.
const PlanCase kPlans[] = {
    {"1024x1 to a scalar, factors 2 to 8: 8, 8, 8, 2",
     factorsUpTo(8), {1024}, {},
     {"P7 T1,T1>T3 R[0, 0, 128, 1]" + alongX(8, 0, 1024, 1),
      "P7 T3,T3>T4 R[0, 0, 16, 1]" + alongX(8, 0, 128, 1),
      "P7 T4,T4>T3 R[0, 0, 2, 1]" + alongX(8, 0, 16, 1),
      "P1 T3,T3>T4 R[0, 0, 1, 1]" + alongX(2, 0, 2, 1),
      "Pcopy T4>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2", "makeTexture(128, 1, 0) = T3",
      "makeTexture(16, 1, 0) = T4"}},
    {"7x1 to a scalar, factors 2 to 8: one draw by 7",
     factorsUpTo(8), {7}, {},
     {"P6 T1,T1>T3 R[0, 0, 1, 1]" + alongX(7, 0, 7, 1),
      "Pcopy T3>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2", "makeTexture(1, 1, 0) = T3"}},
    {"6x4 to 3x2: x first, then y",
     factorsUpTo(4), {4, 6}, {2, 3},
     {"P1 T1,T1>T3 R[0, 0, 3, 4]" + alongX(2, 0, 6, 4),
      "P1 T3,T3>T4 R[0, 0, 3, 2]" + alongY(2, 0, 4, 3),
      "Pcopy T4>T2 R[0, 0, 3, 2] x0..3,y0..2"},
     {"makeTexture(3, 4, 0) = T3", "makeTexture(3, 2, 0) = T4"}},
    // Rows of 22 into 2: blocks of 11, factor 8 leaves 3 per block, which
    // are reduced aside by 3 (target element t reads 11 t + 8, 9, 10) and
    // folded back by 2 before the height is reduced by 3.
    {"22x3 to 2x1: slop of 3 reduced aside",
     factorsUpTo(8), {3, 22}, {1, 2},
     {"P7 T1,T1>T3 R[0, 0, 2, 3]" + alongX(8, 0, 22, 3),
      "P2 T1,T1>T4 R[0, 0, 2, 3]" + alongX(3, 8, 30, 3),
      "P1 T3,T4>T3 R[0, 0, 2, 3] x0..2,y0..3 x0..2,y0..3",
      "P2 T3,T3>T5 R[0, 0, 2, 1]" + alongY(3, 0, 3, 2),
      "Pcopy T5>T2 R[0, 0, 2, 1] x0..2,y0..1"},
     {"makeTexture(2, 3, 0) = T3", "makeTexture(2, 3, 0) = T4", "makeTexture(2, 1, 0) = T5"}},
    // 23 -> 11 (+1 copied aside) -> 5 (+1 accumulated) -> 1 (+1 accumulated),
    // ping-ponging between T3 and T5.
    {"23x1 to a scalar, factors 2 to 4: one copy, two accumulations",
     factorsUpTo(4), {23}, {},
     {"P1 T1,T1>T3 R[0, 0, 11, 1]" + alongX(2, 0, 22, 1),
      "Pcopy T1>T4 R[0, 0, 1, 1] x22..45,y0..1",
      "P1 T3,T3>T5 R[0, 0, 5, 1]" + alongX(2, 0, 10, 1),
      "P1 T3,T4>T4 R[0, 0, 1, 1] x10..21,y0..1 x0..1,y0..1",
      "P3 T5,T5>T3 R[0, 0, 1, 1]" + alongX(4, 0, 5, 1),
      "P1 T5,T4>T4 R[0, 0, 1, 1] x4..9,y0..1 x0..1,y0..1",
      "P1 T3,T4>T3 R[0, 0, 1, 1] x0..1,y0..1 x0..1,y0..1",
      "Pcopy T3>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2", "makeTexture(11, 1, 0) = T3", "makeTexture(1, 1, 0) = T4",
      "makeTexture(5, 1, 0) = T5"}},
    // 2 wide, 23 high: y first. 23 -> 11 by 2 (row 22 copied aside), 11 -> 1
    // by 8 with rows 8 to 10 accumulated by 4, then the width by 2.
    {"2x23 to a scalar, factors 2 to 8: slop along y",
     factorsUpTo(8), {23, 2}, {},
     {"P1 T1,T1>T3 R[0, 0, 2, 11]" + alongY(2, 0, 22, 2),
      "Pcopy T1>T4 R[0, 0, 2, 1] x0..2,y22..45",
      "P7 T3,T3>T5 R[0, 0, 2, 1]" + alongY(8, 0, 11, 2),
      "P3 T3,T4>T4 R[0, 0, 2, 1]" + alongY(3, 8, 19, 2) + " x0..2,y0..1",
      "P1 T5,T4>T5 R[0, 0, 2, 1] x0..2,y0..1 x0..2,y0..1",
      "P1 T5,T5>T3 R[0, 0, 1, 1]" + alongX(2, 0, 2, 1),
      "Pcopy T3>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2", "makeTexture(2, 11, 0) = T3", "makeTexture(2, 1, 0) = T4",
      "makeTexture(2, 1, 0) = T5"}},
    // Leftovers on both axes: the end of the x axis folds its copied column
    // back, so the y axis starts afresh and reduces its own leftover rows 3
    // and 4 aside by 2 into the same side texture T4.
    {"7x5 to a scalar, factors 2 and 3: slop on both axes",
     {2, 3}, {5, 7}, {},
     {"P2 T1,T1>T3 R[0, 0, 2, 5]" + alongX(3, 0, 6, 5),
      "Pcopy T1>T4 R[0, 0, 1, 5] x6..13,y0..5",
      "P1 T3,T3>T5 R[0, 0, 1, 5]" + alongX(2, 0, 2, 5),
      "P1 T5,T4>T5 R[0, 0, 1, 5] x0..1,y0..5 x0..1,y0..5",
      "P2 T5,T5>T3 R[0, 0, 1, 1]" + alongY(3, 0, 5, 1),
      "P1 T5,T5>T4 R[0, 0, 1, 1]" + alongY(2, 3, 8, 1),
      "P1 T3,T4>T3 R[0, 0, 1, 1] x0..1,y0..1 x0..1,y0..1",
      "Pcopy T3>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2", "makeTexture(2, 5, 0) = T3", "makeTexture(1, 5, 0) = T4",
      "makeTexture(1, 5, 0) = T5"}},
    // Rows of 14 into 2: blocks of 7, factor 3 leaves one per block. The
    // groups of a block lie 3 apart but the blocks 7 apart, so each block
    // gets its own draw reading exactly its groups (elements 0-5 and 7-12).
    {"14x1 to 2x1, factors 2 and 3: one main draw per block",
     {2, 3}, {14}, {2},
     {"P2 T1,T1>T3 R[0, 0, 2, 1]" + alongX(3, 0, 6, 1),
      "P2 T1,T1>T3 R[2, 0, 4, 1]" + alongX(3, 7, 13, 1),
      "Pcopy T1>T4 R[0, 0, 2, 1] x6..20,y0..1",
      "P1 T3,T3>T5 R[0, 0, 2, 1]" + alongX(2, 0, 4, 1),
      "P1 T5,T4>T5 R[0, 0, 2, 1] x0..2,y0..1 x0..2,y0..1",
      "Pcopy T5>T2 R[0, 0, 2, 1] x0..2,y0..1"},
     {"makeTexture(4, 1, 0) = T3", "makeTexture(2, 1, 0) = T4", "makeTexture(2, 1, 0) = T5"}},
    {"same size: only the final copy, no scratch texture",
     factorsUpTo(4), {2, 3}, {2, 3},
     {"Pcopy T1>T2 R[0, 0, 3, 2] x0..3,y0..2"},
     {}},
    {"same size without any technique",
     {}, {1}, {},
     {"Pcopy T1>T2 R[0, 0, 1, 1] x0..1,y0..1"},
     {"makeTexture(1, 1, 0) = T2"}},
};

TEST_F(GPUReduceTest, PlansTheDrawsOfEachCase) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    fresh();
    GPUKernel* k = kernel(c.factors);
    vireo::StreamHandle& in = stream(c.input);
    float result = -1;
    k->addStreamArg(in.get());
    if (c.target.empty()) {
      k->addReduceArg(&result, 1);
    } else {
      k->addReduceArg(&stream(c.target), 0);
    }
    context_->clearRecords();
    k->runReduce();

    EXPECT_EQ(draws(), c.draws);
    EXPECT_EQ(context_->callsStartingWith("makeTexture"), c.textures);
    // One batch around every draw; a scalar is read back after it.
    const Strings all = calls();
    EXPECT_EQ(all.front(), c.target.empty() ? c.textures.front() : "openPassBatch");
    EXPECT_EQ(context_->callsStartingWith("openPassBatch").size(), 1u);
    EXPECT_EQ(context_->callsStartingWith("closePassBatch").size(), 1u);
    EXPECT_EQ(all[all.size() - (c.target.empty() ? 2 : 1)], "closePassBatch");
    EXPECT_EQ(context_->texelCalls.size(), c.target.empty() ? 1u : 0u);
  }
}

// Scalar targets: the 1x1 target texture is read back whole (one element of
// 16 bytes) and the host variable takes its first `kind` floats, nothing
// beyond. The double runs no shader, so the texel read is the seeded one.
TEST_F(GPUReduceTest, ScalarTargetsTakeTheFirstKindFloatsOfTheTargetTexel) {
  GPUKernel* k = kernel(factorsUpTo(4));
  vireo::StreamHandle& in = stream({4}, {4});  // T1, float4
  const vireo::TextureHandle target = runtime().getReductionTargetBuffer(4);
  float* texel = context_->texture(target).texels.data();
  texel[0] = 1.5f, texel[1] = 2.5f, texel[2] = 3.5f, texel[3] = 4.5f;

  for (int kind = 1; kind <= 4; ++kind) {
    SCOPED_TRACE(kind);
    float host[5] = {-1, -1, -1, -1, -1};
    k->addStreamArg(in.get());
    k->addReduceArg(host, kind);
    context_->clearRecords();
    k->runReduce();

    // Scratch textures carry the input's four components; made once.
    EXPECT_EQ(context_->callsStartingWith("makeTexture"),
              kind == 1 ? Strings{"makeTexture(1, 1, 3) = T3"} : Strings{});
    ASSERT_FALSE(context_->draws.empty());
    EXPECT_EQ(context_->draws.back().targets.at(0), target);
    ASSERT_EQ(context_->texelCalls.size(), 1u);
    const RecordingContext::TexelCall& read = context_->texelCalls[0];
    EXPECT_FALSE(read.write);
    EXPECT_EQ(read.texture, target);
    EXPECT_EQ(read.stride, 16u);
    EXPECT_EQ(read.count, 1u);
    EXPECT_EQ(read.rank, 1u);
    EXPECT_EQ(read.domainMin[0], 0);
    EXPECT_EQ(read.domainMax[0], 1);
    EXPECT_EQ(read.extents, std::vector<unsigned>{1});
    EXPECT_FALSE(read.addressTranslated);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host[i], i < kind ? texel[i] : -1.0f) << i;
  }
}

// A second run borrows the runtime's scratch textures again: same plan, no
// texture made.
TEST_F(GPUReduceTest, LaterRunsReuseTheScratchTextures) {
  GPUKernel* k = kernel(factorsUpTo(8));
  vireo::StreamHandle& in = stream({23, 2});
  float result = 0;
  Strings first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    k->addStreamArg(in.get());
    k->addReduceArg(&result, 1);
    context_->clearRecords();
    k->runReduce();
    if (run == 0) {
      first = draws();
      EXPECT_EQ(context_->callsStartingWith("makeTexture").size(), 4u);
    } else {
      EXPECT_EQ(draws(), first);
      EXPECT_EQ(context_->callsStartingWith("makeTexture"), Strings{});
    }
  }
}

TEST_F(GPUReduceTest, LogsEachStepsFactorAndSlopAtLevelThree) {
  const std::vector<unsigned> size1024 = {1024}, size7 = {7};
  struct Case {
    int level;
    std::vector<int> factors;
    std::vector<unsigned> input;
    std::string log;
  } cases[] = {
      {3, factorsUpTo(8), size1024,
       "GPU - reduction factor: 8slop factor: 0\n"
       "GPU - reduction factor: 8slop factor: 0\n"
       "GPU - reduction factor: 8slop factor: 0\n"
       "GPU - reduction factor: 2slop factor: 0\n"},
      {3, {2, 3}, size7,
       "GPU - reduction factor: 3slop factor: 1\n"
       "GPU - reduction factor: 2slop factor: 0\n"},
      {2, {2, 3}, size7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    GPUKernel* k = kernel(c.factors);
    vireo::StreamHandle& in = stream(c.input);
    float result = 0;
    k->addStreamArg(in.get());
    k->addReduceArg(&result, 1);
    vireo::Log::instance().setLevel(c.level);
    ::testing::internal::CaptureStderr();
    k->runReduce();
    const std::string err = ::testing::internal::GetCapturedStderr();
    vireo::Log::instance().setLevel(-1);
    EXPECT_EQ(err, c.log);
  }
}

// The plan of a stream as the kernel sees it: the view, and its layout.
vireo::PlanStream planned(vireo::StreamInterface* s) {
  auto* g = static_cast<vireo::GPUStream*>(s);
  vireo::PlanStream p;
  p.rank = g->getDimension();
  for (unsigned i = 0; i < p.rank; ++i) {
    p.extents[i] = g->getFullExtents()[i];
    p.domainMin[i] = g->getDomainMin()[i];
    p.domainMax[i] = g->getDomainMax()[i];
  }
  p.addressTranslated = g->usesAddressTranslation();
  p.textureWidth = g->getTextureWidth();
  p.textureHeight = g->getTextureHeight();
  return p;
}

// Staged reductions (translated layouts, target views): the replay makes
// one texture per texture the plan asks for, and one draw per planned fold
// or copy, over the planned region of the planned render target, with the
// planned number of coordinate sets; a view target is drawn only inside.
TEST_F(GPUReduceTest, TheReplayMakesThePlannedDraws) {
  struct Case {
    const char* name;
    std::vector<unsigned> input;
    std::vector<unsigned> target;
    std::vector<int> targetMin, targetMax;  // a view of the target; empty: whole
  } const cases[] = {
      {"translated [3 x 4 x 10] into [3 x 2 x 1]", {3, 4, 10}, {3, 2, 1}, {}, {}},
      {"[12] into a view of [5]", {12}, {5}, {1}, {4}},
      {"[8 x 6] into a view of a translated [4 x 4 x 4]", {2, 8, 6}, {4, 4, 4}, {1, 0, 1},
       {3, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    GPUKernel* k = kernel(factorsUpTo(4));
    vireo::StreamHandle& in = stream(c.input);
    vireo::StreamHandle& whole = stream(c.target);
    vireo::StreamHandle view = whole;
    if (!c.targetMin.empty()) {
      const int* lo = c.targetMin.data();
      const int* hi = c.targetMax.data();
      auto* s = static_cast<vireo::Stream*>(whole.get());
      vireo::Stream* v =
          c.target.size() == 1 ? s->domain(lo[0], hi[0])
                               : s->domain(vireo::int3(lo[2], lo[1], lo[0]), vireo::int3(hi[2], hi[1], hi[0]));
      view = vireo::StreamHandle::adopt(v);
    }
    vireo::ReductionRequest request;
    request.input = planned(in.get());
    request.scalarTarget = false;
    request.target = planned(view.get());
    request.factors = factorsUpTo(4);
    request.maxTextureExtent = context_->extentLimit;
    const vireo::ReductionPlan plan = vireo::planReduction(request);
    ASSERT_EQ(plan.refusal, nullptr);

    k->addStreamArg(in.get());
    k->addReduceArg(&view, 0);
    context_->clearRecords();
    k->runReduce();

    std::vector<std::string> planned, drawn;
    for (const vireo::PlanStep& planStep : plan.steps) {
      const std::optional<testing_support::PlannedDraw> step = testing_support::drawOf(planStep);
      if (!step) continue;
      const vireo::PlanRect& g = step->region;
      planned.push_back(testing_support::format(vireo::GPURegion{
                            {}, g.x0, g.y0, g.x1, g.y1}) +
                        " sets " + std::to_string(step->reads.size()) +
                        (g.texture.role == vireo::PlanTexture::Target ? " target" : ""));
    }
    const vireo::TextureHandle target = static_cast<vireo::GPUStream*>(whole.get())->getFieldTexture(0);
    for (const RecordingContext::Draw& d : context_->draws) {
      drawn.push_back(testing_support::format(d.region) + " sets " +
                      std::to_string(d.interpolants.size()) +
                      (d.targets.at(0) == target ? " target" : ""));
    }
    EXPECT_EQ(drawn, planned);
    // Textures of the run: the plan's own, made and destroyed again.
    EXPECT_GE(context_->callsStartingWith("makeTexture").size(), plan.textures.size());
    EXPECT_EQ(context_->liveTextures(), 2 + static_cast<int>(
        context_->callsStartingWith("makeTexture").size() - plan.textures.size()));
  }
}

TEST_F(GPUReduceTest, RefusesWhatItCannotReduce) {
  // reduce(factors, input, add): a kernel with techniques for the factors,
  // an input stream of those extents (none when empty), then `add`'s
  // arguments, and a run.
  struct Case {
    const char* message;
    std::function<void()> run;
  };
  float a = 0, b = 0;
  vireo::StreamHandle empty;
  auto reduce = [&](std::vector<int> factors, std::vector<unsigned> input,
                    std::function<void(GPUKernel*)> add) {
    GPUKernel* k = kernel(factors);
    if (!input.empty()) k->addStreamArg(stream(input).get());
    add(k);
    k->runReduce();
    return k;
  };
  auto toScalar = [&](GPUKernel* k) { k->addReduceArg(&a, 1); };
  const Case cases[] = {
      {"Must have one and only one reduction output.",
       [&] { reduce(factorsUpTo(4), {4}, [](GPUKernel*) {}); }},
      {"Must have one and only one reduction output.",
       [&] {
         reduce(factorsUpTo(4), {4}, [&](GPUKernel* k) {
           k->addReduceArg(&a, 1);
           k->addReduceArg(&b, 1);
         });
       }},
      // A run empties the argument lists: running again finds no target.
      {"Must have one and only one reduction output.",
       [&] {
         reduce(factorsUpTo(4), {4}, toScalar)->runReduce();
       }},
      {"Reductions to streams of structure type is currently unsupported.",
       [&] {
         reduce(factorsUpTo(4), {4},
                [&](GPUKernel* k) { k->addReduceArg(&stream({1}, {1, 1}), 0); });
       }},
      {"Reduction target is not a GPU stream.",
       [&] { reduce(factorsUpTo(4), {4}, [&](GPUKernel* k) { k->addReduceArg(&empty, 0); }); }},
      {"reduce output type isn't float1/2/3/4",
       [&] { reduce(factorsUpTo(4), {4}, [&](GPUKernel* k) { k->addReduceArg(&a, 5); }); }},
      {"reduce output type isn't float1/2/3/4",
       [&] { reduce(factorsUpTo(4), {4}, [&](GPUKernel* k) { k->addReduceArg(&a, -1); }); }},
      {"Reductions must have one and only one input stream.",
       [&] { reduce(factorsUpTo(4), {}, toScalar); }},
      {"Reductions must have one and only one input stream.",
       [&] {
         reduce(factorsUpTo(4), {4}, [&](GPUKernel* k) {
           k->addStreamArg(stream({4}).get());
           toScalar(k);
         });
       }},
      {"Reductions from structures are not currently supported.",
       [&] {
         reduce(factorsUpTo(4), {}, [&](GPUKernel* k) {
           k->addStreamArg(stream({4}, {1, 2}).get());
           toScalar(k);
         });
       }},
      {"Reduction output width is not an integer divisor of input width",
       [&] {
         reduce(factorsUpTo(4), {7}, [&](GPUKernel* k) { k->addReduceArg(&stream({2}), 0); });
       }},
      {"Reduction output height is not an integer divisor of input height",
       [&] {
         reduce(factorsUpTo(4), {5, 2},
                [&](GPUKernel* k) { k->addReduceArg(&stream({2, 2}), 0); });
       }},
      // A map technique cannot fold anything.
      {"Attempt to reduce by a factor of less than 2",
       [&] { reduce({-1}, {4}, toScalar); }},
      // Two techniques, the second claiming 5: 9 elements fold by 5 and leave
      // 4, which needs a technique for 4.
      {"Attempt to reduce by too large of a factor", [&] { reduce({2, 5}, {9}, toScalar); }},
      // The only technique folds 3, but only 2 elements are there.
      {"Attempt to reduce by too large of a factor", [&] { reduce({3}, {2}, toScalar); }},
      {"Reduction kernel has no reduction techniques", [&] { reduce({}, {4}, toScalar); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FATAL(c.run(), "gpukernel", c.message);
  }
}

}  // namespace
