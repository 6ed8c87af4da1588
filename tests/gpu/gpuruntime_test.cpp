// The GPU runtime over the recording context: its context, the reduction
// scratch and target textures, the fatal ends of failed creations, and
// what it tells of its device.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpuruntime.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/testing.h"

namespace {

using testing_support::RecordingContext;
using vireo::GPURuntime;

// Heads the first message of the failed creations tested at the end, where it is joined to the
// creation's own reason.
constexpr char kPrefix[] = "Vireo Runtime (gpu) - ";

// The texture calls made, leaving out releases of no texture (allowed, and
// no concern of the runtime's contract).
std::vector<std::string> textureCallsOf(const RecordingContext& context) {
  std::vector<std::string> out;
  for (const std::string& call : context.calls)
    if (call != "destroyTexture(null)") out.push_back(call);
  return out;
}

class GPURuntimeTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so runtime_ already exists when it is given the
  // context.
  GPURuntimeTest() : context_(new RecordingContext) { runtime_.initialize(context_); }

  RecordingContext::Texture& texture(vireo::TextureHandle t) { return context_->texture(t); }
  std::vector<std::string> textureCalls() const { return textureCallsOf(*context_); }

  // Usable only while runtime_ lives. The tests read its records through this pointer and must not
  // delete it.
  RecordingContext* context_;  // owned by the runtime
  GPURuntime runtime_;
};

TEST(GPURuntime, InitializeKeepsTheContextAndRefusesNull) {
  auto* context = new RecordingContext;
  GPURuntime runtime;
  EXPECT_TRUE(runtime.initialize(context));
  EXPECT_EQ(runtime.getContext(), context);
  // A temporary runtime takes the null, so the refusal is tested on one that has no context yet.
  EXPECT_FATAL(GPURuntime().initialize(nullptr), "gpuruntime",
               "No context provided for gpu runtime.");
}

TEST(GPURuntime, FinishWaitsOnTheContextAndNeedsOne) {
  auto* context = new RecordingContext;
  GPURuntime runtime;
  runtime.finish();  // no context yet: nothing to wait for
  runtime.initialize(context);
  runtime.finish();
  // One entry in all: the finish() before initialize left no trace, and initialize itself records
  // no call.
  EXPECT_EQ(context->calls, std::vector<std::string>{"finish()"});
}

// A back end's runtime that names its targets, as the GPU back ends do.
class TargetsRuntime : public GPURuntime {
 public:
  vireo::DeviceDescription describeDevice() override {
    vireo::DeviceDescription description;
    // The best-ranked name stands neither first nor last, and "absent" gets no rank in any table
    // below, so picking by position would not pass.
    description.kernelTarget = bestKernelTarget({"low", "high", "absent", "middle"});
    return description;
  }
};

TEST(GPURuntime, TheKernelTargetIsTheOneTheContextRanksHighest) {
  auto* context = new RecordingContext;
  context->ranks = {{"low", 1}, {"middle", 2}, {"high", 3}};
  TargetsRuntime runtime;
  EXPECT_EQ(runtime.describeDevice().kernelTarget, "");  // no context yet
  runtime.initialize(context);
  EXPECT_EQ(runtime.describeDevice().kernelTarget, "high");
  // The ranks change under a runtime already in use, so the next answer has to come from the
  // context again and not from a remembered one. With "high" gone, "middle" wins with 2 over 1.
  context->ranks = {{"low", 1}, {"middle", 2}};
  EXPECT_EQ(runtime.describeDevice().kernelTarget, "middle");
  context->ranks.clear();
  EXPECT_EQ(runtime.describeDevice().kernelTarget, "");  // runs none of them
}

TEST(GPURuntime, TheCoreAloneDescribesNoDevice) {
  auto* context = new RecordingContext;
  // The context does rank targets here, so the empty kernelTarget below comes from the core
  // runtime naming none, not from a context that can run none.
  context->ranks = {{"arb", 1}, {"ps30", 4}};
  GPURuntime runtime;
  runtime.initialize(context);
  const vireo::DeviceDescription description = runtime.describeDevice();
  EXPECT_EQ(description.kernelTarget, "");
  EXPECT_EQ(description.renderer, "");
  EXPECT_EQ(description.vendor, "");
  EXPECT_EQ(description.driverVersion, "");
  EXPECT_FALSE(description.software);
}

TEST(GPURuntime, KnowsSoftwareRenderers) {
  EXPECT_TRUE(vireo::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(vireo::isSoftwareRenderer("softpipe"));
  EXPECT_FALSE(vireo::isSoftwareRenderer("NVIDIA GeForce RTX 3060/PCIe/SSE2"));
}

TEST_F(GPURuntimeTest, ScratchTexturesOnlyGrowInEachMeasure) {
  vireo::TextureHandle first = runtime_.getReductionTempBuffer(0, 64, 32, 4);
  // Wider but lower and with fewer components than the first request. The new texture takes the
  // larger value of each measure: 128 of 64 and 128, 32 of 32 and 16, 4 of 4 and 1. The old one is
  // destroyed before the new one is made, so a handle from an earlier request must not be used
  // after a larger one.
  vireo::TextureHandle grown = runtime_.getReductionTempBuffer(0, 128, 16, 1);
  // The third number recorded by makeTexture is one less than the component count: 3 stands for
  // four components, 0 for one.
  EXPECT_EQ(textureCalls(), (std::vector<std::string>{"makeTexture(64, 32, 3) = T1",
                                                       "destroyTexture(T1)",
                                                       "makeTexture(128, 32, 3) = T2"}));
  EXPECT_NE(grown, first);
  EXPECT_EQ(texture(grown).width, 128u);
  EXPECT_EQ(texture(grown).height, 32u);
  EXPECT_EQ(texture(grown).components, 4u);

  // Anything that fits is served by the same texture, without a new one.
  context_->clearRecords();
  EXPECT_EQ(runtime_.getReductionTempBuffer(0, 128, 32, 4), grown);
  EXPECT_EQ(runtime_.getReductionTempBuffer(0, 1, 1, 1), grown);
  // Checks the unfiltered record, so even a release of no texture would fail here.
  EXPECT_TRUE(context_->calls.empty());

  // The three scratch textures are independent of one another.
  vireo::TextureHandle other = runtime_.getReductionTempBuffer(2, 8, 4, 2);
  // Sized by its own request, not by the 128 x 32 of scratch texture 0. The handle numbers run on
  // to T3 although the records were cleared.
  EXPECT_EQ(textureCalls(), (std::vector<std::string>{"makeTexture(8, 4, 1) = T3"}));
  EXPECT_EQ(runtime_.getReductionTempBuffer(0, 128, 32, 4), grown);
  EXPECT_EQ(runtime_.getReductionTempBuffer(2, 8, 4, 2), other);
}

TEST_F(GPURuntimeTest, TargetTextureIsReplacedOnlyForMoreComponents) {
  vireo::TextureHandle four = runtime_.getReductionTargetBuffer(4);
  EXPECT_EQ(runtime_.getReductionTargetBuffer(1), four);
  EXPECT_EQ(textureCalls(), (std::vector<std::string>{"makeTexture(1, 1, 3) = T1"}));

  // The fixture's runtime already holds a four-component target, which serves smaller requests, so
  // growth from one component needs a runtime that has none.
  GPURuntime fresh;
  auto* context = new RecordingContext;
  fresh.initialize(context);
  vireo::TextureHandle one = fresh.getReductionTargetBuffer(1);
  vireo::TextureHandle replaced = fresh.getReductionTargetBuffer(4);
  EXPECT_EQ(fresh.getReductionTargetBuffer(2), replaced);
  EXPECT_EQ(textureCallsOf(*context), (std::vector<std::string>{"makeTexture(1, 1, 0) = T1",
                                                      "destroyTexture(T1)",
                                                      "makeTexture(1, 1, 3) = T2"}));
  EXPECT_NE(one, replaced);
}

TEST_F(GPURuntimeTest, ScratchRequestsThatCannotBeMetAreFatal) {
  // The valid indices are 0 to 2, so 3 is the first one out of range.
  EXPECT_FATAL(runtime_.getReductionTempBuffer(3, 1, 1, 1), "gpuruntime",
               "Invalid reduction temp buffer requested.");
  // From here on no texture can be made. Scratch texture 1 and the target have not been requested
  // before, so both requests below must create one and fail; an existing texture that fits would
  // have been returned instead.
  context_->texturesBeforeFailure = 0;
  EXPECT_FATAL(runtime_.getReductionTempBuffer(1, 4, 4, 1), "gpuruntime",
               "Failed to allocate reduction temp buffer.");
  EXPECT_FATAL(runtime_.getReductionTargetBuffer(1), "gpuruntime",
               "Failed to allocate reduction target buffer.");
}

// Records, when the context is destroyed, what it saw until then.
struct ObservedContext : RecordingContext {
  explicit ObservedContext(std::vector<std::string>* log) : log(log) {}
  // Runs before the base class is destroyed, so liveTextures() still counts what the runtime has
  // not released by the time it deletes its context.
  ~ObservedContext() override {
    log->push_back("live textures " + std::to_string(liveTextures()));
    log->push_back("context destroyed");
  }
  // Not owned; it must outlive the context, which writes to it while being destroyed.
  std::vector<std::string>* log;
};

TEST(GPURuntime, DestructorReleasesTexturesThenTheContext) {
  // Declared outside the block, so it is still there when the runtime's end destroys the context.
  std::vector<std::string> log;
  {
    GPURuntime runtime;
    runtime.initialize(new ObservedContext(&log));
    runtime.getReductionTempBuffer(0, 4, 4, 1);
    // Scratch texture 1 is left unrequested, so the destructor also meets an empty place among the
    // three.
    runtime.getReductionTempBuffer(2, 4, 4, 4);
    runtime.getReductionTargetBuffer(2);
  }
  // Three textures were made, and none is left when the context goes. A second deletion of the
  // context would add further lines.
  EXPECT_EQ(log, (std::vector<std::string>{"live textures 0", "context destroyed"}));
}

TEST_F(GPURuntimeTest, FailedCreationsEndTheProgram) {
  // Each creation's own reason comes first, then the runtime's report.
  static const int dummyForm = 0;
  // Pairs of target name and form, ended by two nulls. The only target is "cpu", so the search for
  // a GPU form finds nothing.
  const void* const cpuOnly[] = {"cpu", &dummyForm, nullptr, nullptr};
  EXPECT_FATAL_AFTER(runtime_.newKernel(cpuOnly),
                     std::string(kPrefix) + "Unable to find appropriate GPU kernel descriptor.",
                     "gpuruntime", "Unable to allocate a kernel, exiting.");

  const int floatField[] = {vireo::ElemFloat};
  // Used twice: newStream fails earlier, on its count of 0 dimensions, while newIter is given one
  // dimension and fails on this extent of 0.
  const unsigned extents[] = {0};
  EXPECT_FATAL_AFTER(runtime_.newStream(1, floatField, 0, extents),
                     std::string(kPrefix) +
                         "Unable to create stream with 0 dimensions.\n"
                         "Dimensions must be between 1 and 4.\n",
                     "gpuruntime", "Unable to allocate a stream, exiting.");

  const float range[] = {0, 1};
  EXPECT_FATAL_AFTER(runtime_.newIter(vireo::ElemFloat, 1, extents, range),
                     std::string(kPrefix) +
                         "Invalid iterator extent 0 in dimension 0.\n"
                         "The extent must be greater than 0.",
                     "gpuruntime", "Unable to allocate an iterator, exiting.");
}

TEST_F(GPURuntimeTest, NewIterHandsOutAnIteratorWithOneReference) {
  const unsigned extents[] = {2, 3};
  const float range[] = {0, 0, 1, 1};
  vireo::Iter* iter = runtime_.newIter(vireo::ElemFloat2, 2, extents, range);
  ASSERT_NE(iter, nullptr);
  EXPECT_EQ(iter->getRefCount(), 1u);
  EXPECT_EQ(iter->getType(), vireo::ElemFloat2);
  // The product of the extents, 2 * 3, not counting the two components of an element.
  EXPECT_EQ(iter->getElementCount(), 6u);
  // The single reference belongs to the caller, who has to give it back.
  iter->release();
}

}  // namespace
