// GPU kernels over the recording context: which descriptor a kernel takes
// and what it keeps of it, and what a map asks of the context.
#include "runtime/gpu/gpukernel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/descriptors.h"
#include "bench/kernels.h"
#include "runtime/gpu/gpuiterator.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/gpustream.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/testing.h"

namespace {

using testing_support::format;
using testing_support::interpolantFrom;
using testing_support::RecordingContext;
using testing_support::regexEscape;
using vireo::float2;
using vireo::float3;
using vireo::float4;
using vireo::GPUInput;
using vireo::GPUKernel;
using vireo::GPUKernelDescriptor;
using vireo::GPUPass;
using vireo::GPUStream;
using vireo::GPUTechnique;
using vireo::int2;
using vireo::int3;

// The tests compare the captured error output with this text for equality, so it must match the
// runtime's message to the last character, and there is no line break at its end.
const char kNoDescriptor[] =
    "Vireo Runtime (gpu) - Unable to find appropriate GPU kernel descriptor.";

// The four lists follow the order of the struct's fields: constants, samplers, interpolants,
// outputs. An entry is an {argument, kind} pair. Argument 0 names the globals of a translated map,
// and 1 upwards count the kernel's arguments in the order they are added, whatever their type. For
// a sampler or an output the second number is the stream's field, so {{1, 1}} as samplers reads
// field 1 of the first argument.
GPUPass pass(const char* text, std::vector<GPUInput> constants = {},
             std::vector<GPUInput> samplers = {}, std::vector<GPUInput> interpolants = {},
             std::vector<GPUInput> outputs = {}) {
  return GPUPass{text, constants, samplers, interpolants, outputs};
}

// The reduction factor is the struct's first field but comes last here, so that map techniques can
// leave it at -1, the value the benchmark's own descriptors carry.
GPUTechnique technique(bool translation, bool full, std::vector<GPUPass> passes,
                       int reductionFactor = -1) {
  return GPUTechnique{reductionFactor, translation, full, passes};
}

// One plain technique with one empty pass whose text names the descriptor.
GPUKernelDescriptor named(const char* text) { return {{technique(false, false, {pass(text)})}}; }

// Flattens a list in its own order, so one string comparison checks length, order and both
// numbers: {{1, 2}, {0, 5}} becomes "(1, 2)(0, 5)" and an empty list becomes "".
std::string text(const std::vector<GPUInput>& inputs) {
  std::string out;
  for (const GPUInput& i : inputs)
    out += "(" + std::to_string(i.argument) + ", " + std::to_string(i.kind) + ")";
  return out;
}

::testing::AssertionResult same(const float4& actual, const float4& expected) {
  // The comparison is exact, with no tolerance. An expected value therefore has to be written as
  // the float expression that rounds the same way, such as 1.0f / 15, and not as a shortened
  // decimal.
  if (actual.x == expected.x && actual.y == expected.y && actual.z == expected.z &&
      actual.w == expected.w)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << format(actual) << " instead of " << format(expected);
}

// The benchmark's table for kernel k as its stub builds it: the seven GPU
// targets with their descriptors, "cpu" with the CPU function, the end.
std::vector<const void*> benchTable(kestrel::KernelId k) {
  // The table is a flat run of name and pointer pairs closed by a null pair. It stores the address
  // of what kernelDescriptor returns, so those descriptors must outlive the table.
  std::vector<const void*> table;
  for (int t = 0; t < kestrel::kGPUTargetCount; ++t) {
    table.push_back(kestrel::kGPUTargets[t]);
    table.push_back(&kestrel::kernelDescriptor(k, t));
  }
  table.push_back("cpu");
  // The untyped slot beside "cpu" holds a function and not a descriptor. Reading it as a
  // descriptor would be wrong, and what prevents that is the context giving "cpu" no rank.
  table.push_back(reinterpret_cast<const void*>(kestrel::cpuFunction(k)));
  table.push_back(nullptr);
  table.push_back(nullptr);
  return table;
}

// A higher number wins, so a table with all four targets yields its "ps30" form under these ranks.
const std::map<std::string, int> kDirect3DRanks = {
    {"ps20", 1}, {"ps2a", 2}, {"ps2b", 3}, {"ps30", 4}};

// A runtime over a recording context; streams, iterators and kernels made
// through it are released before it goes.
class GPUKernelTest : public ::testing::Test {
 protected:
  // The raw pointer is handed to the runtime by initialize, which then owns the context. The
  // fixture keeps ctx to set up the double and read its records, and must not delete it.
  GPUKernelTest() : ctx(new RecordingContext) {
    runtime.initialize(ctx);
    // With this one rank the tables built by kernel() are accepted. Tests about the choice of
    // target replace the whole map.
    ctx->ranks["ps20"] = 1;
  }
  ~GPUKernelTest() override {
    // A destructor's body runs before the members are destroyed, so kernels and streams are given
    // back while the runtime and its context still exist. Moving this into a member declared
    // before the runtime would reverse that order.
    for (vireo::Kernel* k : kernels_) k->destroy();
    for (vireo::StreamInterface* s : streams_) s->release();
  }

  GPUKernel* kernelFrom(const std::vector<const void*>& table) {
    // newKernel ends the program when no kernel can be made, so this path suits tables that must
    // succeed. Tests that expect a failure call GPUKernel::create, which returns null instead.
    vireo::Kernel* k = runtime.newKernel(table.data());
    kernels_.push_back(k);
    return dynamic_cast<GPUKernel*>(k);
  }
  // A kernel from a table holding only `d`, as the "ps20" form.
  GPUKernel* kernel(const GPUKernelDescriptor& d) {
    // Both the table and `d` need to last just for this call, because the kernel copies what it
    // takes from the descriptor.
    return kernelFrom({"ps20", &d, nullptr, nullptr});
  }
  // The compiled text of the pass a kernel made from `table` took, or
  // "none" when creation failed.
  std::string chosen(const std::vector<const void*>& table) {
    // The number of texts compiled so far is also the index of the next one. After creation, the
    // entry at that index is the first pass of the kernel just made, whatever earlier kernels
    // compiled.
    const std::size_t before = ctx->compiledTexts.size();
    GPUKernel* k = GPUKernel::create(&runtime, table.data());
    if (k == nullptr) return "none";
    // This kernel is destroyed at once and is not entered in kernels_, so the fixture does not
    // destroy it a second time.
    k->destroy();
    return ctx->compiledTexts.size() > before ? ctx->compiledTexts[before] : "no pass";
  }

  // Extents run from the slowest dimension to the fastest, so {4, 8} is 4 rows of 8. There is one
  // entry in `types` for every field of an element.
  GPUStream* stream(std::vector<unsigned> extents, std::vector<int> types = {vireo::ElemFloat}) {
    vireo::Stream* s = runtime.newStream(static_cast<unsigned>(types.size()), types.data(),
                                         static_cast<unsigned>(extents.size()), extents.data());
    streams_.push_back(s);
    return dynamic_cast<GPUStream*>(s);
  }
  // Takes over the reference that domain() returned, so the fixture releases the view as well as
  // the stream it was cut from.
  GPUStream* view(vireo::Stream* v) {
    streams_.push_back(v);
    return dynamic_cast<GPUStream*>(v);
  }
  // `range` holds the start value followed by the end value, one float per component: a float2
  // iterator needs four floats, and {1, 2, 5, 4} runs from (1, 2) to (5, 4).
  vireo::GPUIterator* iterator(int type, std::vector<unsigned> extents, std::vector<float> range) {
    vireo::Iter* it =
        runtime.newIter(type, static_cast<unsigned>(extents.size()), extents.data(), range.data());
    streams_.push_back(it);
    return dynamic_cast<vireo::GPUIterator*>(it);
  }
  // Names come from the texture and not from the stream object, so a view reports the same name as
  // the stream it shows.
  std::string name(const GPUStream* s, unsigned field = 0) const {
    return ctx->name(s->getFieldTexture(field));
  }
  // The pixel shader of the last draw.
  std::string drawnShader() const {
    return ctx->draws.empty() ? "no draw" : ctx->name(ctx->draws.back().pixelShader);
  }

  vireo::GPURuntime runtime;  // owns ctx
  RecordingContext* ctx;

 private:
  // Everything made through the helpers is listed here for the destructor. A test must not release
  // these objects itself.
  std::vector<vireo::Kernel*> kernels_;
  std::vector<vireo::StreamInterface*> streams_;
};

// ---------------------------------------------------------------------------
// Descriptor choice and copy

using DescriptorChoice = GPUKernelTest;

// Equal ranks are tried in both table orders, so the result cannot come from the target's name:
// "ps2a" and "ps2b" both rank 2, and whichever stands first wins. The unranked "fp30" in front
// must not stop the search.
TEST_F(DescriptorChoice, TakesTheHighestRankAndTheEarliestOfEqualRanks) {
  const GPUKernelDescriptor a = named("a"), b = named("b"), c = named("c"), d = named("d");
  ctx->ranks = {{"ps20", 1}, {"ps2a", 2}, {"ps2b", 2}, {"ps30", 4}};
  EXPECT_EQ(chosen({"fp30", &a, "ps20", &b, "ps30", &c, "ps2a", &d, nullptr, nullptr}), "c");
  EXPECT_EQ(chosen({"ps20", &a, "ps2a", &b, "ps2b", &c, nullptr, nullptr}), "b");
  EXPECT_EQ(chosen({"ps20", &a, "ps2b", &b, "ps2a", &c, nullptr, nullptr}), "b");
  EXPECT_EQ(chosen({"ps2a", &a, "ps2a", &b, nullptr, nullptr}), "a");
}

TEST_F(DescriptorChoice, SkipsNullFormsAndStopsAtANullName) {
  const GPUKernelDescriptor a = named("a"), b = named("b");
  ctx->ranks = {{"ps20", 1}, {"ps30", 4}};
  EXPECT_EQ(chosen({"ps30", nullptr, "ps20", &a, nullptr, nullptr}), "a");
  // A null form is skipped before the context is asked about its name. Otherwise "ps30" with rank
  // 4 would win here and leave the kernel without a descriptor.
  EXPECT_TRUE(ctx->callsStartingWith("rankTargetName(ps30)").empty());

  ctx->clearRecords();
  // The null name ends the table although a descriptor stands beside it and a higher ranked "ps30"
  // pair follows. A loop that looked for a null form as the end would go on and pick "b".
  EXPECT_EQ(chosen({"ps20", &a, nullptr, &b, "ps30", &b, nullptr, nullptr}), "a");
  // The shader is P2 because the kernel made above took P1, and clearRecords empties the records
  // without restarting the numbering. The round brackets around the braced list keep its commas
  // from splitting the macro's arguments.
  EXPECT_EQ(ctx->calls,
            std::vector<std::string>({"rankTargetName(ps20)", "compilePixelShader = P2"}));
}

TEST_F(DescriptorChoice, FailsWithoutARankedTarget) {
  const GPUKernelDescriptor a = named("a");
  const void* cpu =
      reinterpret_cast<const void*>(kestrel::cpuFunction(kestrel::KernelId::CopyFloat));
  ctx->ranks = {{"ps20", 1}};
  // Three ways to find nothing: a table with the CPU form alone, GPU names this context does not
  // rank, and a table that ends at once. All of them must give the same message and a null kernel.
  for (const std::vector<const void*>& table :
       {std::vector<const void*>{"cpu", cpu, nullptr, nullptr},
        std::vector<const void*>{"arb", &a, "fp40", &a, "cpu", cpu, nullptr, nullptr},
        std::vector<const void*>{nullptr, nullptr}}) {
    ::testing::internal::CaptureStderr();
    GPUKernel* k = GPUKernel::create(&runtime, table.data());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoDescriptor);
    EXPECT_EQ(k, nullptr);
  }
  EXPECT_TRUE(ctx->compiledTexts.empty());
  // "cpu" is offered to the context like every other name and refused there.
  EXPECT_EQ(chosen({"cpu", cpu, "ps20", &a, nullptr, nullptr}), "a");

  // The runtime turns the null result into a fatal exit, and the kernel's own message has to come
  // out before the runtime's.
  EXPECT_FATAL_AFTER(
      runtime.newKernel(std::vector<const void*>{"cpu", cpu, nullptr, nullptr}.data()),
      kNoDescriptor, "gpuruntime", "Unable to allocate a kernel, exiting.");
}

TEST_F(DescriptorChoice, FailsWhenTheContextRejectsAPassShader) {
  const GPUKernelDescriptor d = {{technique(false, false, {pass("a"), pass("b")})}};
  const std::vector<const void*> table = {"ps20", &d, nullptr, nullptr};
  ctx->failCompile = true;
  // The context reports the rejection first and the kernel then adds its own message, so the two
  // texts are joined in that order.
  const std::string messages =
      "recording context: shader rejected\n"
      "Vireo Runtime (gpu) - Failed to create a kernel pass pixel shader";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(GPUKernel::create(&runtime, table.data()), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), messages);
  // The descriptor has two passes, but creation stops at the first rejected shader, so the second
  // pass is not offered to the context.
  EXPECT_EQ(ctx->callsStartingWith("compilePixelShader").size(), 1u);

  EXPECT_FATAL_AFTER(runtime.newKernel(table.data()), messages, "gpuruntime",
                     "Unable to allocate a kernel, exiting.");
}

TEST_F(DescriptorChoice, CopiesEveryTechniqueAndPass) {
  GPUKernel* k;
  {
    // The descriptor goes before the kernel is used: the kernel keeps copies.
    const GPUKernelDescriptor d = {
        {technique(true, false,
                   {pass("a", {{1, 2}, {0, 5}}, {{2, 0}, {0, 1}}, {{3, 0}}, {{4, 1}}), pass("b")}),
         technique(false, true, {pass("c", {}, {}, {{0, 3}, {1, 0}}, {{0, 0}})}, 2),
         technique(false, false, {})}};
    // The descriptor ends with this block, so every check below reads the kernel's copies. A
    // kernel that kept pointers into it would show up under the address sanitizer.
    k = kernel(d);
  }
  ASSERT_NE(k, nullptr);
  const std::vector<vireo::GPUKernelTechnique>& t = k->getTechniques();
  ASSERT_EQ(t.size(), 3u);
  // Shaders are compiled at creation, technique by technique and pass by pass, which is why the
  // handles below are P1, P2 and P3. The third technique has no passes and adds no text.
  EXPECT_EQ(ctx->compiledTexts, std::vector<std::string>({"a", "b", "c"}));

  EXPECT_EQ(t[0].reductionFactor, -1);
  EXPECT_TRUE(t[0].addressTranslation);
  EXPECT_FALSE(t[0].fullAddressTranslation);
  ASSERT_EQ(t[0].passes.size(), 2u);
  EXPECT_EQ(ctx->name(t[0].passes[0].pixelShader), "P1");
  EXPECT_EQ(text(t[0].passes[0].constants), "(1, 2)(0, 5)");
  EXPECT_EQ(text(t[0].passes[0].samplers), "(2, 0)(0, 1)");
  EXPECT_EQ(text(t[0].passes[0].interpolants), "(3, 0)");
  EXPECT_EQ(text(t[0].passes[0].outputs), "(4, 1)");
  EXPECT_EQ(ctx->name(t[0].passes[1].pixelShader), "P2");
  EXPECT_TRUE(t[0].passes[1].constants.empty() && t[0].passes[1].samplers.empty() &&
              t[0].passes[1].interpolants.empty() && t[0].passes[1].outputs.empty());

  EXPECT_EQ(t[1].reductionFactor, 2);
  EXPECT_FALSE(t[1].addressTranslation);
  EXPECT_TRUE(t[1].fullAddressTranslation);
  ASSERT_EQ(t[1].passes.size(), 1u);
  EXPECT_EQ(ctx->name(t[1].passes[0].pixelShader), "P3");
  EXPECT_EQ(text(t[1].passes[0].interpolants), "(0, 3)(1, 0)");
  EXPECT_EQ(text(t[1].passes[0].outputs), "(0, 0)");
  EXPECT_TRUE(t[2].passes.empty());

  // A plain map takes the last technique: a batch without draws.
  k->addOutputArg(stream({2, 2}));
  ctx->clearRecords();
  k->runMap();
  // The output needs no translation, so the translating technique and the full one are passed
  // over. The region and the two notes are still recorded and the batch is still opened and
  // closed, even though there is no pass to draw.
  EXPECT_EQ(ctx->calls,
            std::vector<std::string>(
                {"domainOutputRegion(T1, rank 2, [0, 0]-[2, 2])", "noteSubdomainOutput(false)",
                 "noteTranslatingTechnique(false)", "openPassBatch", "closePassBatch"}));
}

// The benchmark's tables on the contexts of the back ends.
TEST_F(DescriptorChoice, BenchmarkTablesOnEachBackEnd) {
  struct Case {
    std::map<std::string, int> ranks;
    const char* target;
  };
  // The rows drop the best target one at a time, first for the Direct3D names and then for the
  // OpenGL ones. The table contains all seven names throughout, so the context's ranks alone
  // decide the form.
  const Case cases[] = {
      {kDirect3DRanks, "ps30"},
      {{{"ps20", 1}, {"ps2a", 2}, {"ps2b", 3}}, "ps2b"},
      {{{"ps20", 1}, {"ps2a", 2}}, "ps2a"},
      {{{"ps20", 1}}, "ps20"},
      {{{"arb", 1}, {"fp30", 3}, {"fp40", 4}}, "fp40"},
      {{{"arb", 1}, {"fp30", 3}}, "fp30"},
      {{{"arb", 1}}, "arb"},
  };
  for (int k = 0; k < kestrel::kKernelCount; ++k) {
    const auto id = static_cast<kestrel::KernelId>(k);
    for (const Case& c : cases) {
      SCOPED_TRACE("kernel " + std::to_string(k) + ", " + c.target);
      ctx->ranks = c.ranks;
      GPUKernel* kernel = kernelFrom(benchTable(id));
      ASSERT_NE(kernel, nullptr);
      // The benchmark descriptors have a single pass, so the last compiled text belongs to the
      // kernel just made and not to one from an earlier round.
      EXPECT_EQ(ctx->compiledTexts.back(), kestrel::shaderText(id, c.target));
      const std::vector<vireo::GPUKernelTechnique>& t = kernel->getTechniques();
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t[0].reductionFactor, -1);
      EXPECT_FALSE(t[0].addressTranslation || t[0].fullAddressTranslation);
      ASSERT_EQ(t[0].passes.size(), 1u);
      const vireo::GPUKernelPass& p = t[0].passes[0];
      // The expected lists read: no constants, field 0 of argument 1 as the sampler, argument 1
      // again for the coordinates, and field 0 of argument 2 as the output. The bars keep an empty
      // list distinct from its neighbours.
      EXPECT_EQ(text(p.constants) + "|" + text(p.samplers) + "|" + text(p.interpolants) + "|" +
                    text(p.outputs),
                "|(1, 0)|(1, 0)|(2, 0)");
    }
  }
}

// ---------------------------------------------------------------------------
// Maps

using Map = GPUKernelTest;

TEST_F(Map, BenchmarkCopyKernelCallSequence) {
  ctx->ranks = kDirect3DRanks;
  GPUKernel* k = kernelFrom(benchTable(kestrel::KernelId::CopyFloat));
  GPUStream* in = stream({4, 8});
  GPUStream* out = stream({4, 8});
  // The expected calls below spell these names out, so the streams must be the first textures
  // made, and in this order.
  ASSERT_EQ(name(in) + name(out), "T1T2");
  ASSERT_EQ(ctx->compiledTexts,
            std::vector<std::string>({kestrel::shaderText(kestrel::KernelId::CopyFloat, "ps30")}));
  // Domains are written slowest dimension first, [4, 8], while the size of the drawn rectangle is
  // width by height, 8x4. Region and notes come before the batch opens; inside it the sampler and
  // target are bound before the input's coordinates are worked out.
  const std::vector<std::string> before = {"domainOutputRegion(T2, rank 2, [0, 0]-[4, 8])",
                                           "noteSubdomainOutput(false)",
                                           "noteTranslatingTechnique(false)",
                                           "openPassBatch",
                                           "copyVertexShader",
                                           "setPassSampler(0, T1)",
                                           "setPassTarget(0, T2)",
                                           "domainInterpolant(T1, rank 2, [0, 0]-[4, 8], 8x4)"};
  const std::vector<std::string> after = {"setPassVertexShader(Vcopy)", "setPassPixelShader(P1)",
                                          "drawCoveringTriangle(R[0, 0, 8, 4], 1)",
                                          "closePassBatch"};
  // The same kernel twice: targets the pass does not bind are cleared up to
  // the context's limit.
  for (unsigned maxOutputs : {1u, 4u}) {
    SCOPED_TRACE("maxOutputs " + std::to_string(maxOutputs));
    ctx->maxOutputs = maxOutputs;
    ctx->clearRecords();
    k->addStreamArg(in);
    k->addOutputArg(out);
    k->runMap();
    std::vector<std::string> expected = before;
    // Counting starts at 1 because the pass binds target 0 itself. A limit of 1 adds no clears and
    // a limit of 4 adds targets 1, 2 and 3, so no target of an earlier pass stays bound.
    for (unsigned i = 1; i < maxOutputs; ++i)
      expected.push_back("clearPassTarget(" + std::to_string(i) + ")");
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(ctx->calls, expected);
    // clearRecords also emptied the draws of the round before, so exactly one is expected in both
    // rounds.
    ASSERT_EQ(ctx->draws.size(), 1u);
    ASSERT_EQ(ctx->draws[0].interpolants.size(), 1u);
    EXPECT_EQ(format(ctx->draws[0].interpolants[0]),
              format(interpolantFrom(float4(0, 0, 0, 0), float4(8, 4, 0, 0))));
  }
}

// Every pass binds its own lists and draws the first output's region.
TEST_F(Map, PassesBindTheirListsInOrderAndDrawTheFirstOutputsRegion) {
  // Counting the arguments as added below: 1 is the input, 2 the view of two rows, 3 the other
  // output and 4 the constant. The first pass writes both outputs and the second writes argument 3
  // alone.
  const GPUKernelDescriptor d = {
      {technique(false, false,
                 {pass("a", {{4, 0}}, {{1, 0}}, {{1, 0}}, {{2, 0}, {3, 0}}),
                  pass("b", {}, {}, {}, {{3, 0}})})}};
  GPUKernel* k = kernel(d);
  GPUStream* in = stream({4, 8});
  GPUStream* full = stream({4, 8});
  // domain() takes x before y, the reverse of the extents: x 0 to 8 and y 1 to 3. The recorded
  // region of the same view therefore reads [1, 0]-[3, 8].
  GPUStream* rows = view(full->domain(int2(0, 1), int2(8, 3)));
  GPUStream* other = stream({4, 8});
  const float4 c(1, 2, 3, 4);
  ctx->maxOutputs = 4;
  ctx->clearRecords();
  k->addStreamArg(in);
  k->addOutputArg(rows);
  k->addOutputArg(other);
  k->addConstantArg(&c);
  k->runMap();
  // The second pass writes the other output, whose domain is the full 4 x 8, yet it still draws
  // R[0, 1, 8, 3], the rectangle of the first output. It must also clear target 1, which the first
  // pass had bound.
  EXPECT_EQ(ctx->calls, std::vector<std::string>(
                            {"domainOutputRegion(" + name(full) + ", rank 2, [1, 0]-[3, 8])",
                             "noteSubdomainOutput(true)",
                             "noteTranslatingTechnique(false)",
                             "openPassBatch",
                             "copyVertexShader",
                             "setPassConstant(P1, 0, (1, 2, 3, 4))",
                             "setPassSampler(0, " + name(in) + ")",
                             "setPassTarget(0, " + name(full) + ")",
                             "setPassTarget(1, " + name(other) + ")",
                             // spread over the rows drawn, not the texture
                             "domainInterpolant(" + name(in) + ", rank 2, [0, 0]-[4, 8], 8x2)",
                             "clearPassTarget(2)",
                             "clearPassTarget(3)",
                             "setPassVertexShader(Vcopy)",
                             "setPassPixelShader(P1)",
                             "drawCoveringTriangle(R[0, 1, 8, 3], 1)",
                             "copyVertexShader",
                             "setPassTarget(0, " + name(other) + ")",
                             "clearPassTarget(1)",
                             "clearPassTarget(2)",
                             "clearPassTarget(3)",
                             "setPassVertexShader(Vcopy)",
                             "setPassPixelShader(P2)",
                             "drawCoveringTriangle(R[0, 1, 8, 3], 0)",
                             "closePassBatch"}));
}

TEST_F(Map, SubdomainOutputsDrawOnlyTheirRectangle) {
  const GPUKernelDescriptor d = {
      {technique(true, false, {pass("translated")}),
       technique(false, false, {pass("plain", {}, {{1, 0}}, {{1, 0}}, {{2, 0}})})}};
  GPUKernel* k = kernel(d);
  GPUStream* in = stream({4, 8});
  GPUStream* out = stream({4, 8});
  struct Case {
    int2 start, end;
    const char* subdomain;
    const char* region;
    const char* drawn;  // the rectangle the input's coordinates spread over
  };
  // The drawn size is end minus start: (2, 0) to (5, 4) gives 3x4. The last view spans the whole
  // stream and so does not count as a subdomain, although it was made through domain() like the
  // others.
  const Case cases[] = {
      {int2(0, 1), int2(8, 3), "noteSubdomainOutput(true)", "R[0, 1, 8, 3]", "8x2"},
      {int2(2, 0), int2(5, 4), "noteSubdomainOutput(true)", "R[2, 0, 5, 4]", "3x4"},
      {int2(0, 0), int2(8, 4), "noteSubdomainOutput(false)", "R[0, 0, 8, 4]", "8x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    GPUStream* target = view(out->domain(c.start, c.end));
    ctx->clearRecords();
    // The input covers the whole stream: a domain mismatch alone does not
    // call for address translation.
    k->addStreamArg(in);
    k->addOutputArg(target);
    k->runMap();
    EXPECT_EQ(ctx->callsStartingWith("note"),
              std::vector<std::string>({c.subdomain, "noteTranslatingTechnique(false)"}));
    ASSERT_EQ(ctx->draws.size(), 1u);
    EXPECT_EQ(format(ctx->draws[0].region), c.region);
    EXPECT_EQ(ctx->name(ctx->draws[0].pixelShader), "P2");
    // The input's domain stays [0, 0]-[4, 8] in every case and just the rectangle changes: its
    // coordinates are spread over what is drawn and not cut down to it.
    EXPECT_EQ(ctx->callsStartingWith("domainInterpolant"),
              std::vector<std::string>({"domainInterpolant(" + name(in) +
                                        ", rank 2, [0, 0]-[4, 8], " + c.drawn + ")"}));
  }
}

// The first technique whose translation flags fit the arguments runs.
TEST_F(Map, TechniqueChoice) {
  // P1 full (both flags), P2 plain, P3 translating, P4 full (full flag only).
  const GPUKernelDescriptor d = {
      {technique(true, true, {pass("full")}), technique(false, false, {pass("plain")}),
       technique(true, false, {pass("translated")}), technique(false, true, {pass("full only")})}};
  GPUKernel* k = kernel(d);
  // This must be set before the streams are made, since a row of 40 needs address translation just
  // because it is longer than 16.
  ctx->extentLimit = 16;
  GPUStream* flat = stream({4, 8});
  GPUStream* flat2 = stream({4, 8});
  GPUStream* flatRows = view(flat->domain(int2(0, 1), int2(8, 3)));
  GPUStream* cube = stream({2, 3, 4});
  GPUStream* cube2 = stream({2, 3, 4});
  // The view keeps one of the cube's two slices, x 0 to 4, y 0 to 3 and z 0 to 1. Read into the
  // whole of cube2 it is a translated map whose domains differ.
  GPUStream* cubePart = view(cube->domain(int3(0, 0, 0), int3(4, 3, 1)));
  GPUStream* longRow = stream({40});
  GPUStream* longRow2 = stream({40});
  // These guards make sure the cases really differ in translation. If a change of the limit made
  // all streams direct, the table below would fail for a misleading reason.
  ASSERT_TRUE(cube->usesAddressTranslation() && longRow->usesAddressTranslation());
  ASSERT_FALSE(flat->usesAddressTranslation());

  struct Case {
    const char* name;
    std::vector<GPUStream*> inputs, gathers;
    GPUStream* output;
    const char* shader;
  };
  // Two facts decide a case: whether any stream, input, gather or output, needs translation, and
  // whether an input's domain differs from the output's. Neither, or the difference alone, takes
  // P2; translation alone takes P3; both together take P1. P1 stands first in the descriptor, so
  // the other cases also show that a full technique is passed over when it is not called for.
  const Case cases[] = {
      {"direct, same domains", {flat}, {}, flat2, "P2"},
      {"direct, other domains", {flatRows}, {}, flat2, "P2"},
      {"rank 3, same domains", {cube}, {}, cube2, "P3"},
      {"rank 3, other domains", {cubePart}, {}, cube2, "P1"},
      {"too long for a row", {longRow}, {}, longRow2, "P3"},
      {"translated output only", {}, {}, cube2, "P3"},
      {"translated gather", {}, {cube}, flat2, "P3"},
      {"translated gather, other domains", {flatRows}, {cube}, flat2, "P1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->clearRecords();
    for (GPUStream* s : c.inputs) k->addStreamArg(s);
    for (GPUStream* s : c.gathers) k->addGatherArg(s);
    k->addOutputArg(c.output);
    k->runMap();
    EXPECT_EQ(drawnShader(), c.shader);
    const bool translating = std::string(c.shader) != "P2";
    EXPECT_EQ(ctx->callsStartingWith("noteTranslatingTechnique"),
              std::vector<std::string>({translating ? "noteTranslatingTechnique(true)"
                                                    : "noteTranslatingTechnique(false)"}));
    // The translation globals are made only for translated maps.
    EXPECT_EQ(ctx->callsStartingWith("getIteratorInterpolant2D").size(), translating ? 1u : 0u);
  }

  // The full flag alone makes a technique translating.
  const GPUKernelDescriptor fullOnly = {
      {technique(false, false, {pass("plain")}), technique(false, true, {pass("full only")})}};
  GPUKernel* f = kernel(fullOnly);
  f->addStreamArg(cubePart);
  f->addOutputArg(cube2);
  f->runMap();
  // The first kernel's four passes took P1 to P4, so this kernel's plain pass is P5 and its full
  // one P6.
  EXPECT_EQ(drawnShader(), "P6");
  // The records were not cleared after the last case, so the note of this run is the last one in
  // the list.
  EXPECT_EQ(ctx->callsStartingWith("noteTranslatingTechnique").back(),
            "noteTranslatingTechnique(true)");
}

// A translated map's eight global constants and two global interpolants.
TEST_F(Map, TranslationGlobals) {
  std::vector<GPUInput> constants, interpolants = {{0, 0}, {0, 1}};
  // Constant register i receives global constant i, so the position in `expected` below is also
  // the number of the global.
  for (int i = 0; i < 8; ++i) constants.push_back({0, i});
  const GPUKernelDescriptor d = {
      {technique(true, false, {pass("globals", constants, {}, interpolants)})}};
  GPUKernel* k = kernel(d);
  // Extents 2 x 3 x 5 (slowest first): 30 elements in a 4 x 8 texture.
  GPUStream* out = stream({2, 3, 5});
  // The expected numbers rest on this layout: 30 elements laid out in rows of 4 need 8 rows, with
  // two texels left over.
  ASSERT_EQ(out->getTextureWidth(), 4u);
  ASSERT_EQ(out->getTextureHeight(), 8u);
  // x 1..4, y 0..2, z 1..2: domain [1, 0, 1]-[2, 2, 4] slowest first.
  GPUStream* part = view(out->domain(int3(1, 0, 1), int3(4, 2, 2)));
  ctx->clearRecords();
  k->addOutputArg(part);
  k->runMap();

  // Components run x first, and the output is 5 by 3 by 2 in that order. The second entry is the
  // running product 5, 15, 30, and the next two hold reciprocals. (1, 0, 1) is the start of the
  // view. The view measures 3, 2 and 1, and the entry (2.5, 1.5, 0.5, 0.5) equals those sizes less
  // one half.
  const float4 expected[8] = {
      float4(1, 4, 0, 0),
      float4(5, 15, 30, 0),
      float4(1.0f / 5, 1.0f / 15, 1.0f / 30, 0),
      float4(1, 1.0f / 5, 1.0f / 15, 0),
      float4(1, 0, 1, 0),
      float4(2.5f, 1.5f, 0.5f, 0.5f),
      float4(1.0f / 5, 1.0f / 3, 1.0f / 2, 0),
      float4(1, 1, 1, 1),
  };
  const auto& set = ctx->constants[k->getTechniques()[0].passes[0].pixelShader];
  ASSERT_EQ(set.size(), 8u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_TRUE(same(set.at(i), expected[i])) << "constant " << i;

  EXPECT_EQ(
      ctx->callsStartingWith("note"),
      std::vector<std::string>({"noteSubdomainOutput(true)", "noteTranslatingTechnique(true)"}));
  EXPECT_EQ(ctx->callsStartingWith("domainInterpolant"),
            std::vector<std::string>(
                {"domainInterpolant(" + name(out) + ", rank 2, [0, 0]-[8, 4], 4x8)"}));
  // The positions run from 0.5 to the size plus 0.5, so at texel centres they give whole numbers
  // and a half more: the first of 4 columns, at one eighth of the way, gets 0.5 + 0.5 = 1.
  EXPECT_EQ(ctx->callsStartingWith("getIteratorInterpolant2D"),
            std::vector<std::string>({"getIteratorInterpolant2D((0.5, 0.5), (4.5, 8.5), 4x8)"}));
  ASSERT_EQ(ctx->draws.size(), 1u);
  const RecordingContext::Draw& draw = ctx->draws[0];
  // A translated map draws the output's whole 4 by 8 texture even though the output is a view. The
  // view's elements need not form a rectangle there.
  EXPECT_EQ(format(draw.region), "R[0, 0, 4, 8]");
  ASSERT_EQ(draw.interpolants.size(), 2u);
  EXPECT_EQ(format(draw.interpolants[0]),
            format(interpolantFrom(float4(0, 0, 0, 0), float4(4, 8, 0, 0))));
  // The iterator interpolant carries w = 1 and the domain interpolant above carries w = 0, so the
  // two cannot be swapped without failing here.
  EXPECT_EQ(format(draw.interpolants[1]),
            format(interpolantFrom(float4(0.5f, 0.5f, 0, 1), float4(4.5f, 8.5f, 0, 1))));
}

// "rank R, [a, b]-[c, d]", as the recording context writes a domain.
std::string domainText(const vireo::PlanDomain& d) {
  // The wording and the order of the numbers have to stay the same as the recording context's,
  // because the result is pasted into expected call texts.
  std::string out = "rank " + std::to_string(d.rank) + ", [";
  for (unsigned i = 0; i < d.rank; ++i) out += (i ? ", " : "") + std::to_string(d.domainMin[i]);
  out += "]-[";
  for (unsigned i = 0; i < d.rank; ++i) out += (i ? ", " : "") + std::to_string(d.domainMax[i]);
  return out + "]";
}

// The replay makes the calls its plan names: the region of the planned
// domain, the planned modes and technique, the translation entries over the
// planned rectangle, and a copy of the planned size read in place of an
// input the plan resamples.
class MapReplay : public GPUKernelTest {
 protected:
  // Techniques P1 plain, P2 translating, P3 full; each pass reads argument
  // 1 and writes argument 2, the translating ones through the globals.
  MapReplay() {
    std::vector<GPUInput> globals;
    for (int i = 0; i < 8; ++i) globals.push_back({0, i});
    const std::vector<GPUInput> sampler = {{1, 0}}, output = {{2, 0}};
    const std::vector<GPUInput> positions = {{0, 0}, {0, 1}};
    // The kernel keeps its own copy of the descriptor.
    const GPUKernelDescriptor d = {
        {technique(false, false, {pass("plain", {}, sampler, {{1, 0}}, output)}),
         technique(true, false, {pass("translated", globals, sampler, positions, output)}),
         technique(true, true, {pass("full", globals, sampler, positions, output)})}};
    // Made in the constructor, before any test body runs, so its passes are always P1, P2 and P3.
    // expectDrawn relies on that to turn a technique's index into a shader name.
    kernel_ = kernel(d);
  }

  vireo::MapPlan planOf(const GPUStream* in, const GPUStream* out) const {
    // The expected plan is built from the streams' shapes and the kernel's technique flags without
    // touching the kernel's arguments, so it can be made before the run it is compared with. The
    // techniques keep their order, which makes plan.technique an index into the kernel's own list.
    vireo::MapRequest request;
    request.output = out->getPlanShape();
    request.inputs = {in->getPlanShape()};
    for (const vireo::GPUKernelTechnique& t : kernel_->getTechniques())
      request.techniques.push_back({t.addressTranslation, t.fullAddressTranslation});
    return vireo::planMap(request);
  }

  // The calls up to the draw: region, modes, technique, rectangle.
  void expectDrawn(const vireo::MapPlan& plan, const GPUStream* out) {
    // An ASSERT in a helper leaves the helper and not the test. The other helpers therefore read
    // the draws with at(0), which throws when there is none.
    ASSERT_FALSE(ctx->calls.empty());
    EXPECT_EQ(ctx->calls[0],
              "domainOutputRegion(" + name(out) + ", " + domainText(plan.region) + ")");
    const std::string subdomain = plan.outputIsSubdomain ? "true)" : "false)";
    const std::string translating = plan.translate ? "true)" : "false)";
    EXPECT_EQ(ctx->callsStartingWith("note"),
              std::vector<std::string>({"noteSubdomainOutput(" + subdomain,
                                        "noteTranslatingTechnique(" + translating}));
    EXPECT_EQ(drawnShader(), "P" + std::to_string(plan.technique + 1));
    ASSERT_EQ(ctx->draws.size(), 1u);
    // The plan states the size drawn but no position, so the differences are compared here. The
    // position is covered by the region call checked first.
    const vireo::GPURegion& r = ctx->draws[0].region;
    EXPECT_EQ(r.maxX - r.minX, plan.drawnWidth);
    EXPECT_EQ(r.maxY - r.minY, plan.drawnHeight);
  }

  // A translating pass reads the global entries alone.
  void expectTranslation(const vireo::MapPlan& plan, const GPUStream* out) {
    const auto& set = ctx->constants[ctx->draws.at(0).pixelShader];
    ASSERT_EQ(set.size(), 8u);
    for (unsigned i = 0; i < 8; ++i)
      EXPECT_TRUE(same(set.at(i), plan.translation.constants[i])) << "constant " << i;
    const vireo::float2 &s = plan.translation.start, &e = plan.translation.end;
    // A stream prints 0.5 as "0.5", as the recorded calls do, whereas std::to_string would give
    // "0.500000" and no text would match.
    std::ostringstream positions;
    positions << "getIteratorInterpolant2D((" << s.x << ", " << s.y << "), (" << e.x << ", "
              << e.y << "), " << drawn(plan) << ")";
    EXPECT_EQ(ctx->callsStartingWith("getIteratorInterpolant2D"),
              std::vector<std::string>({positions.str()}));
    EXPECT_EQ(ctx->callsStartingWith("domainInterpolant"),
              std::vector<std::string>({"domainInterpolant(" + name(out) + ", " +
                                        domainText(plan.translation.coordinates) + ", " +
                                        drawn(plan) + ")"}));
  }

  // A plain pass reads its input, or the input's copy, over the rectangle
  // drawn.
  void expectInputRead(const vireo::MapPlan& plan, const GPUStream* in) {
    vireo::PlanDomain read;
    const vireo::TextureHandle sampled = ctx->draws.at(0).samplers.at(0);
    read.rank = in->getDimension();
    // An input read directly covers its own domain. A resampled copy starts at 0 and ends at the
    // planned extents, whatever part of the original it was taken from.
    for (unsigned i = 0; i < read.rank; ++i) {
      read.domainMin[i] = plan.resampled.empty() ? in->getDomainMin()[i] : 0;
      read.domainMax[i] = plan.resampled.empty() ? in->getDomainMax()[i]
                                                 : static_cast<int>(plan.resampled[0].extents[i]);
    }
    // This works in both directions: the input's own texture must be bound when nothing is
    // resampled, and a different one when something is.
    EXPECT_EQ(sampled == in->getFieldTexture(0), plan.resampled.empty());
    EXPECT_EQ(ctx->callsStartingWith("domainInterpolant"),
              std::vector<std::string>({"domainInterpolant(" + ctx->name(sampled) + ", " +
                                        domainText(read) + ", " + drawn(plan) + ")"}));
  }

  static std::string drawn(const vireo::MapPlan& plan) {
    return std::to_string(plan.drawnWidth) + "x" + std::to_string(plan.drawnHeight);
  }

  // Owned by the fixture's list of kernels, like any other made through kernel().
  GPUKernel* kernel_;
};

TEST_F(MapReplay, MakesThePlannedCalls) {
  GPUStream* cube = stream({2, 3, 5});
  GPUStream* cube2 = stream({2, 3, 5});
  // As domains these mean x 1 to 4, y 0 to 2 and z 1 to 2, a part of 3 by 2 by 1 elements. Using
  // the same bounds on both cubes gives equal domains, so the translating technique is enough;
  // reading that part into the whole cube takes the full one.
  const int3 lo(1, 0, 1), hi(4, 2, 2);
  struct Case {
    const char* name;
    GPUStream* input;
    GPUStream* output;
    const char* shader;  // the technique it takes
  } const cases[] = {
      {"plain, into rows 1 to 3", stream({4, 8}),
       view(stream({4, 8})->domain(int2(0, 1), int2(8, 3))), "P1"},
      {"translated, view into view", view(cube2->domain(lo, hi)), view(cube->domain(lo, hi)),
       "P2"},
      {"full", view(cube2->domain(lo, hi)), cube, "P3"},
      {"2048 read over 1999", stream({2048}), stream({1999}), "P1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vireo::MapPlan plan = planOf(c.input, c.output);
    ASSERT_EQ(plan.refusal, nullptr);
    // Making the streams and views may have left records, and expectDrawn takes the first call to
    // be the region's.
    ctx->clearRecords();
    kernel_->addStreamArg(c.input);
    kernel_->addOutputArg(c.output);
    kernel_->runMap();
    EXPECT_EQ(drawnShader(), c.shader);
    expectDrawn(plan, c.output);
    if (plan.translate) {
      expectTranslation(plan, c.output);
    } else {
      expectInputRead(plan, c.input);
    }
  }
}

// What each argument kind supplies for each list of a pass.
TEST_F(Map, ArgumentKinds) {
  // Arguments, in the order they are added:
  // 1 input view (x 1..3, y 2..10 of 10 x 3; fields float, float4)
  // 2 gather view (x 2..6, y 1..5 of 5 x 6)
  // 3 2-D float2 iterator of 2 x 16 from (1, 2) to (5, 4)
  // 4..7 constants float4, float3, float2, float
  // 8 output (4 x 8)
  // 9 1-D float iterator of 4 from 0 to 2
  // The output domain is 8 wide and 4 high.
  struct Entry {
    GPUInput input;
    float4 value;
  };
  // The index in this list is the constant register. For the size kinds, the ratio is argument
  // size over output size. One kind raises it to at least 1 and the next lowers it to at most 1:
  // the input is 2 by 8 and the output 8 by 4, so 0.25 and 2 give (1, 2) and then (0.25, 1). The
  // float2 iterator steps by (5 - 1) / 16 = 0.25 in x and (4 - 2) / 2 = 1 in y.
  const std::vector<Entry> constants = {
      {{1, 0}, float4(1, 1, 0, 0)},      // shape constant
      {{1, 1}, float4(1, 2, 0, 0)},      // size ratio: 2 of 8 wide, 8 of 4 high
      {{1, 2}, float4(0.25f, 1, 0, 0)},  // reciprocal upscale
      {{1, 3}, float4(1, 3, 0, 0)},      // linear strides
      {{1, 4}, float4(1.0f / 3, 1.0f / 10, 3, 10)},
      {{1, 5}, float4(1, 2, 0, 0)},        // domain origin
      {{2, 0}, float4(1, 1, 2.5f, 1.5f)},  // the context's gather constant
      {{2, 1}, float4(1, 6, 0, 0)},
      {{2, 2}, float4(1.0f / 6, 1.0f / 5, 6, 5)},
      {{2, 3}, float4(2.5f, 1.5f, 0.5f, 0.5f)},
      {{3, 0}, float4(2, 1, 0, 0)},  // 16 of 8 wide, 2 of 4 high
      {{3, 1}, float4(1, 0.5f, 0, 0)},
      {{3, 2}, float4(1, 2, 0, 0)},      // value origin
      {{3, 3}, float4(0, 0, 0, 0)},      // linear value step (1-D only)
      {{3, 4}, float4(0.25f, 1, 0, 0)},  // index value step
      {{4, 0}, float4(1, 2, 3, 4)},
      {{4, 9}, float4(1, 2, 3, 4)},  // any kind
      {{5, 0}, float4(5, 6, 7, 0)},
      {{6, 0}, float4(8, 9, 0, 0)},
      {{7, 0}, float4(10, 0, 0, 0)},
      {{8, 0}, float4(1, 1, 0, 0)},
      {{9, 0}, float4(1, 0, 0, 0)},  // 4 of 8 wide
      {{9, 1}, float4(0.5f, 0, 0, 0)},
      {{9, 3}, float4(0.5f, 0, 0, 0)},
  };
  std::vector<GPUInput> constantInputs;
  for (const Entry& e : constants) constantInputs.push_back(e.input);
  // The samplers are listed out of argument order and read the input twice, once per field, so a
  // binding that followed argument numbers or ignored the field would show. The pair {3, 7} asks
  // for an iterator's interpolant with a kind other than 0 and still gets it.
  const GPUKernelDescriptor d = {
      {technique(false, false,
                 {pass("kinds", constantInputs, {{1, 1}, {2, 0}, {8, 0}, {1, 0}},
                       {{1, 0}, {8, 0}, {3, 7}, {9, 0}}, {{8, 0}})})}};
  GPUKernel* k = kernel(d);

  GPUStream* in =
      view(stream({10, 3}, {vireo::ElemFloat, vireo::ElemFloat4})->domain(int2(1, 2), int2(3, 10)));
  GPUStream* gather = view(stream({5, 6})->domain(int2(2, 1), int2(6, 5)));
  vireo::GPUIterator* plane = iterator(vireo::ElemFloat2, {2, 16}, {1, 2, 5, 4});
  GPUStream* out = stream({4, 8});
  vireo::GPUIterator* line = iterator(vireo::ElemFloat, {4}, {0, 2});
  // Constants are handed over by address, so they are named variables that last through the run.
  // Components a shorter type lacks are expected as 0 in the register.
  const float4 c4(1, 2, 3, 4);
  const float3 c3(5, 6, 7);
  const float2 c2(8, 9);
  const float c1 = 10;
  ctx->clearRecords();
  // The order of these calls is what numbers the arguments 1 to 9. Moving one shifts all later
  // numbers, and the pass's lists would then name the wrong arguments.
  k->addStreamArg(in);
  k->addGatherArg(gather);
  k->addIterArg(plane);
  k->addConstantArg(&c4);
  k->addConstantArg(&c3);
  k->addConstantArg(&c2);
  k->addConstantArg(&c1);
  k->addOutputArg(out);
  k->addIterArg(line);
  k->runMap();

  const auto& set = ctx->constants[k->getTechniques()[0].passes[0].pixelShader];
  ASSERT_EQ(set.size(), constants.size());
  for (unsigned i = 0; i < constants.size(); ++i)
    EXPECT_TRUE(same(set.at(i), constants[i].value))
        << "constant " << i << " from " << text({constants[i].input});

  ASSERT_EQ(ctx->draws.size(), 1u);
  const RecordingContext::Draw& draw = ctx->draws[0];
  const std::map<unsigned, vireo::TextureHandle> samplers = {{0, in->getFieldTexture(1)},
                                                             {1, gather->getFieldTexture(0)},
                                                             {2, out->getFieldTexture(0)},
                                                             {3, in->getFieldTexture(0)}};
  EXPECT_EQ(draw.samplers, samplers);
  EXPECT_EQ(draw.targets, (std::map<unsigned, vireo::TextureHandle>{{0, out->getFieldTexture(0)}}));

  // A second context works out the 1-D interpolant for the same start, end and length, so the
  // expected value does not repeat the double's own formula.
  RecordingContext reference;
  vireo::GPUInterpolant lineValues;
  const float4 start(0, 0, 0, 0), end(2, 0, 0, 0);
  reference.getIteratorInterpolant1D(&start, &end, 4, &lineValues);
  ASSERT_EQ(draw.interpolants.size(), 4u);
  // The input's interpolant runs over its view, from (1, 2) to (3, 10), while the output's,
  // checked next, runs over its whole domain from (0, 0) to (8, 4).
  EXPECT_EQ(format(draw.interpolants[0]),
            format(interpolantFrom(float4(1, 2, 0, 0), float4(3, 10, 0, 0))));
  EXPECT_EQ(format(draw.interpolants[1]),
            format(interpolantFrom(float4(0, 0, 0, 0), float4(8, 4, 0, 0))));
  EXPECT_EQ(format(draw.interpolants[2]),
            format(interpolantFrom(float4(1, 2, 0, 1), float4(5, 4, 0, 1))));
  EXPECT_EQ(format(draw.interpolants[3]), format(lineValues));
  // Just the two stream arguments ask for a domain interpolant. Those of the iterators come from
  // their value ranges and so do not appear among these calls.
  EXPECT_EQ(ctx->callsStartingWith("domainInterpolant"),
            std::vector<std::string>(
                {"domainInterpolant(" + name(in) + ", rank 2, [2, 1]-[10, 3], 8x4)",
                 "domainInterpolant(" + name(out) + ", rank 2, [0, 0]-[4, 8], 8x4)"}));
}

TEST_F(Map, ArgumentsAreForgottenAfterARun) {
  const GPUKernelDescriptor d = {
      {technique(false, false, {pass("copy", {}, {{1, 0}}, {}, {{2, 0}})})}};
  GPUKernel* k = kernel(d);
  GPUStream* in1 = stream({4, 8});
  GPUStream* out1 = stream({4, 8});
  GPUStream* in2 = stream({2, 2});
  GPUStream* out2 = stream({2, 2});
  k->addStreamArg(in1);
  k->addOutputArg(out1);
  k->runMap();
  // The next run counts its arguments from 1 again: added the other way
  // round, argument 1 is now the output.
  k->addOutputArg(out2);
  k->addStreamArg(in2);
  k->runMap();
  // The records were not cleared between the runs, so the second run's draw is at index 1.
  ASSERT_EQ(ctx->draws.size(), 2u);
  // The pass still samples argument 1 and writes argument 2, which now are the stream added as
  // output and the one added as input. Arguments left over from the first run would have given in1
  // and out1 here.
  EXPECT_EQ(ctx->draws[1].samplers.at(0), out2->getFieldTexture(0));
  EXPECT_EQ(ctx->draws[1].targets.at(0), in2->getFieldTexture(0));
  EXPECT_EQ(format(ctx->draws[1].region), "R[0, 0, 2, 2]");

  // The second run emptied the list as well, so a run with nothing added finds no output.
  EXPECT_FATAL(k->runMap(), "gpukernel", "Must have at least some outputs for Map.");
}

// A host-side iterator that is not the GPU back end's.
class ForeignIter : public vireo::Iter {
 public:
  // Supplies the least that a concrete iterator needs, so that addIterArg meets a valid object of
  // the wrong class and not a null pointer.
  ForeignIter() : Iter(vireo::ElemFloat) {}
  void* beginHostAccess(unsigned) override { return nullptr; }
  void endHostAccess(unsigned) override {}
  const unsigned* getFullExtents() const override { return &extent_; }

 private:
  unsigned extent_ = 1;
};

TEST_F(Map, RunFailures) {
  // With no techniques at all this kernel tells two checks apart: the rank mismatch must be
  // reported first, and a run that passes that check fails on the missing technique.
  const GPUKernelDescriptor none = {};
  const GPUKernelDescriptor plain = named("plain");
  GPUKernel* empty = kernel(none);
  GPUKernel* k = kernel(plain);
  GPUStream* row = stream({8});
  GPUStream* flat = stream({4, 8});
  GPUStream* cube = stream({2, 3, 4});
  vireo::GPUIterator* it = iterator(vireo::ElemFloat, {4}, {0, 1});

  // Adding the arguments and running form one checked expression, and its round brackets keep the
  // commas from splitting the macro's arguments. Later checks on the same kernel count on the
  // arguments added here not being left behind.
  EXPECT_FATAL((k->addStreamArg(flat), k->runMap()), "gpukernel",
               "Must have at least some outputs for Map.");
  EXPECT_FATAL((empty->addStreamArg(row), empty->addOutputArg(flat), empty->runMap()), "gpukernel",
               "input and output stream ranks do not match");
  EXPECT_FATAL((empty->addOutputArg(flat), empty->runMap()), "gpukernel",
               "No appropriate map technique found");
  // The rank 3 stream needs translation and the kernel has just a plain technique. Using one
  // stream as input and output keeps ranks and domains equal, so no other check can fail first.
  EXPECT_FATAL((k->addStreamArg(cube), k->addOutputArg(cube), k->runMap()), "gpukernel",
               "No appropriate map technique found");
  // Translation without a domain mismatch does not take a full technique.
  const GPUKernelDescriptor full = {{technique(true, true, {pass("full")})}};
  GPUKernel* f = kernel(full);
  EXPECT_FATAL((f->addStreamArg(cube), f->addOutputArg(cube), f->runMap()), "gpukernel",
               "No appropriate map technique found");

  // Arguments must belong to this back end.
  ForeignIter foreign;
  EXPECT_FATAL(k->addStreamArg(it), "gpukernel", "Kernel stream argument is not a GPU stream.");
  EXPECT_FATAL(k->addGatherArg(it), "gpukernel", "Kernel stream argument is not a GPU stream.");
  EXPECT_FATAL(k->addOutputArg(it), "gpukernel", "Kernel stream argument is not a GPU stream.");
  EXPECT_FATAL(k->addIterArg(&foreign), "gpukernel",
               "Kernel iterator argument is not a GPU iterator.");
}

// A pass that asks an argument for what it does not have.
TEST_F(Map, PassInputFailures) {
  // Arguments: 1 input, 2 iterator, 3 constant, 4 gather, 5 reduction
  // target, 6 output; the map is plain unless `translated`.
  struct Case {
    GPUPass pass;
    const char* message;
    bool translated;
  };
  const char* kNoTextures = "No textures in argument";
  const char* kNoInterpolant = "No interpolant in argument";
  const char* kNotImplemented = "not implemented";
  const char* kNotAdded = "Kernel pass names an argument that was not added";
  const char* kNoField = "Kernel pass names a field the stream does not have";
  // Globals exist just in translated maps, so index 0 is already invalid in a plain one. A
  // translated map has constants 0 to 7 and interpolants 0 and 1, which makes 8 and 2 the first
  // bad indices. Arguments 7 and -1 lie on either side of the six that are added, and the streams
  // have one field, so field 1 and field -1 are both missing.
  const Case cases[] = {
      {pass("", {}, {{2, 0}}), kNoTextures, false},
      {pass("", {}, {{3, 0}}), kNoTextures, false},
      {pass("", {}, {}, {}, {{5, 0}}), kNoTextures, false},
      {pass("", {}, {}, {{3, 0}}), kNoInterpolant, false},
      {pass("", {}, {}, {{4, 0}}), kNoInterpolant, false},
      {pass("", {}, {}, {{5, 0}}), kNoInterpolant, false},
      {pass("", {{5, 0}}), "No constants in argument", false},
      {pass("", {}, {}, {{1, 1}}), kNotImplemented, false},
      {pass("", {}, {}, {{6, 1}}), kNotImplemented, false},
      {pass("", {{1, 6}}), kNotImplemented, false},
      {pass("", {{4, 4}}), kNotImplemented, false},
      {pass("", {{2, 5}}), kNotImplemented, false},
      {pass("", {{6, 1}}), kNotImplemented, false},
      {pass("", {{0, 0}}), "Invalid global constant index", false},
      {pass("", {}, {{0, 0}}), "Invalid global sampler index", false},
      {pass("", {}, {}, {{0, 0}}), "Invalid global interpolant index", false},
      {pass("", {}, {}, {}, {{0, 0}}), "Invalid global output index", false},
      {pass("", {{0, 8}}), "Invalid global constant index", true},
      {pass("", {}, {}, {{0, 2}}), "Invalid global interpolant index", true},
      {pass("", {}, {{0, 0}}), "Invalid global sampler index", true},
      {pass("", {}, {{7, 0}}), kNotAdded, false},
      {pass("", {{-1, 0}}), kNotAdded, false},
      {pass("", {}, {{1, 1}}), kNoField, false},
      {pass("", {}, {}, {}, {{6, -1}}), kNoField, false},
  };
  GPUStream* flat = stream({4, 8});
  // Rank 3 is what makes a map translated here, so the cases marked `translated` use this stream
  // throughout.
  GPUStream* cube = stream({2, 3, 4});
  vireo::GPUIterator* it = iterator(vireo::ElemFloat, {8}, {0, 1});
  const float4 value(1, 2, 3, 4);
  vireo::StreamHandle target;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The technique's flag follows the case, so the search for a technique succeeds and the
    // failure comes from binding the pass.
    const GPUKernelDescriptor d = {{technique(c.translated, false, {c.pass})}};
    GPUKernel* k = kernel(d);
    // One stream serves as input, gather and output. The domains are then equal, and a technique
    // without the full flag is enough.
    GPUStream* s = c.translated ? cube : flat;
    k->addStreamArg(s);
    k->addIterArg(it);
    k->addConstantArg(&value);
    k->addGatherArg(s);
    // A reduction target fills place 5 in the count. It has neither a texture, an interpolant nor
    // a constant to offer, which the cases naming argument 5 rely on.
    k->addReduceArg(&target, 0);
    k->addOutputArg(s);
    EXPECT_FATAL(k->runMap(), "gpukernel", c.message);
  }
}

}  // namespace
