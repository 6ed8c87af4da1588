// The benchmark kernels on the CPU back end: tables, results, and test 9.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bench/buffers.h"
#include "bench/descriptors.h"
#include "bench/kernelcpu.h"
#include "bench/kerneltests.h"
#include "bench/kernels.h"
#include "vireo/cpukernel.h"
#include "vireo/vxr.h"

namespace {

using kestrel::KernelId;
using vireo::StreamHandle;

// Runs the benchmark kernels through streams on the CPU runtime and compares what comes back with
// plain scalar code, exactly rather than within a tolerance. One table of cases drives both the
// arithmetic test and the check of the target tables; a case's component count picks which of the
// two type lists here, each ended by -1, shapes its streams. The last two tests work at other
// levels: a hand-built kernel table that counts calls, and a whole numbered benchmark test run on
// raw host buffers.
const int kFloat[] = {vireo::ElemFloat, -1};
const int kFloat4[] = {vireo::ElemFloat4, -1};

class BenchKernels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vireo::Runtime::instance("cpu"); }
};

struct KernelCase {
  const char* name;
  kestrel::BenchKernel kernel;
  KernelId id;
  int comps;
  // Takes a single float, so a float4 element is checked as four independent scalars.
  float (*expected)(float);
};

float copyOf(float v) { return v; }
float sumOf(float v) { return v + v; }

// The chains written out with every step rounded to float.
float ops16(float x) {
  // The first multiply-add; the loop's seven more make eight, or 16 operations. For x = 1 the
  // value doubles each time, from 2 here to 256 at the end.
  float t = x * x + x;
  for (int i = 0; i < 7; ++i) t = x * t + t;
  return t;
}
float ops64(float x) {
  float t = x * x + x;
  for (int i = 0; i < 31; ++i) t = x * t + t;
  return t;
}

const KernelCase kKernels[] = {
    {"copy_float", kestrel::copy_float, KernelId::CopyFloat, 1, copyOf},
    {"copy_float4", kestrel::copy_float4, KernelId::CopyFloat4, 4, copyOf},
    {"ops1_float", kestrel::ops1_float, KernelId::Ops1Float, 1, sumOf},
    {"ops1_float4", kestrel::ops1_float4, KernelId::Ops1Float4, 4, sumOf},
    {"ops16_float", kestrel::ops16_float, KernelId::Ops16Float, 1, ops16},
    {"ops16_float4", kestrel::ops16_float4, KernelId::Ops16Float4, 4, ops16},
    {"ops64_float", kestrel::ops64_float, KernelId::Ops64Float, 1, ops64},
    {"ops64_float4", kestrel::ops64_float4, KernelId::Ops64Float4, 4, ops64},
};

// 1e20 squared exceeds float's range, so the longer chains reach infinity there, while 1e-20
// squared is lost when 1e-20 is added. With nine values and four components, a value moves to
// another component on each pass.
const float kValues[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 3.0f, 1e-20f, 1e20f, -2.5f};

TEST_F(BenchKernels, EveryKernelComputesItsChainElementByElement) {
  for (const KernelCase& k : kKernels) {
    SCOPED_TRACE(k.name);
    const int n = 6;  // 6 x 6 elements, values cycling through kValues
    StreamHandle in, out;
    vireo::makeStream(in, k.comps == 1 ? kFloat : kFloat4, n, n, -1);
    vireo::makeStream(out, k.comps == 1 ? kFloat : kFloat4, n, n, -1);
    std::vector<float> host(n * n * k.comps);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = kValues[i % std::size(kValues)];
    in.writeFromHost(host.data());
    k.kernel(in, out);
    std::vector<float> result(host.size());
    out.readToHost(result.data());
    for (std::size_t i = 0; i < host.size(); ++i) {
      const float want = k.expected(host[i]);
      // NaN never equals itself, so EXPECT_EQ would fail even where NaN is the right answer.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(result[i])) << i;
      } else {
        EXPECT_EQ(result[i], want) << "element " << i << " of input " << host[i];
      }
    }
    // The call's handle copies are gone: each handle holds one reference.
    EXPECT_EQ(in.get()->getRefCount(), 1u);
    EXPECT_EQ(out.get()->getRefCount(), 1u);
  }
}

TEST_F(BenchKernels, Ops64OfOneAndMinusOne) {
  // At 1 each of the 32 steps doubles the value, giving 2^32, which float holds exactly. At -1 the
  // first step gives 1 - 1 = 0 and the rest stay there.
  EXPECT_EQ(kestrel::multiplyAddChain<32>(1.0f), 4294967296.0f);
  EXPECT_EQ(kestrel::multiplyAddChain<32>(-1.0f), 0.0f);
  StreamHandle in, out;
  vireo::makeStream(in, kFloat, 1, 2, -1);
  vireo::makeStream(out, kFloat, 1, 2, -1);
  const float values[] = {1.0f, -1.0f};
  in.writeFromHost(values);
  kestrel::ops64_float(in, out);
  float result[2];
  out.readToHost(result);
  EXPECT_EQ(result[0], 4294967296.0f);
  EXPECT_EQ(result[1], 0.0f);
}

TEST_F(BenchKernels, TableIsCompleteAfterTheFirstCall) {
  for (const KernelCase& k : kKernels) {
    SCOPED_TRACE(k.name);
    StreamHandle in, out;
    vireo::makeStream(in, k.comps == 1 ? kFloat : kFloat4, 1, -1);
    vireo::makeStream(out, k.comps == 1 ? kFloat : kFloat4, 1, -1);
    // One element is enough: the call is made for its effect on the table, and the output is not
    // read.
    k.kernel(in, out);
    vireo::KernelTargetTable table = kestrel::targetTable(k.id);
    const char* names[] = {"fp30", "fp40", "arb", "ps20", "ps2b", "ps2a", "ps30", "cpu"};
    for (int i = 0; i < 7; ++i) {
      // Entries are pairs, name i at 2 * i and its descriptor right after. For ps30, i = 6, that
      // is slots 12 and 13, so the CPU pair starts at 14.
      EXPECT_STREQ(static_cast<const char*>(table[2 * i]), names[i]);
      EXPECT_EQ(table[2 * i + 1], &kestrel::kernelDescriptor(k.id, i));
    }
    EXPECT_STREQ(static_cast<const char*>(table[14]), "cpu");
    EXPECT_EQ(table[15], reinterpret_cast<const void*>(kestrel::cpuFunction(k.id)));
    // The same function, declared safe to run on several threads at once.
    EXPECT_STREQ(static_cast<const char*>(table[16]), "cpu-parallel");
    EXPECT_EQ(table[17], table[15]);
    EXPECT_EQ(table[18], nullptr);
    EXPECT_EQ(table[19], nullptr);
  }
}

// Counts calls of the CPU form while forwarding to copy_float's.
int gCopyCalls = 0;
void countingCopy(vireo::CPUKernel* kernel, void** args) {
  ++gCopyCalls;
  kestrel::copy_float_cpu(kernel, args);
}

// Without a "cpu-parallel" entry the function walks the whole domain in one
// call (the benchmark's own tables let it run once per band).
TEST_F(BenchKernels, OneCallOver512x512RunsTheFunctionOnce) {
  const void* table[] = {"cpu", reinterpret_cast<const void*>(countingCopy), nullptr, nullptr};
  vireo::KernelHandle kernel(table);
  StreamHandle in, out;
  vireo::makeStream(in, kFloat, 512, 512, -1);
  vireo::makeStream(out, kFloat, 512, 512, -1);
  std::vector<float> host(512 * 512);
  // Indices up to 262143 lie below 2^24, so float holds them exactly and a misplaced element shows
  // as a wrong value.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<float>(i);
  in.writeFromHost(host.data());
  kernel->addStreamArg(in.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  EXPECT_EQ(gCopyCalls, 1);
  std::vector<float> result(host.size());
  out.readToHost(result.data());
  EXPECT_EQ(result, host);
}

TEST_F(BenchKernels, Test9LeavesACopyOfTheSourceInTheResultBuffer) {
  std::vector<unsigned char> floatSource(kestrel::kFloatBufferBytes);
  // The filler reveals any write beyond the copied part.
  std::vector<unsigned char> floatResult(kestrel::kFloatBufferBytes, 0xAB);
  for (std::size_t i = 0; i < floatSource.size(); ++i) floatSource[i] = static_cast<unsigned char>(i * 7 + 1);
  std::vector<unsigned char> float4Source(16), float4Result(16);
  const kestrel::HostBuffers buffers{floatSource.data(), float4Source.data(), floatResult.data(),
                                     float4Result.data()};
  testing::internal::CaptureStdout();
  kestrel::runKernelTest(9, buffers);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind("opb_copy  (float : 512x 512) : ", 0), 0u) << line;
  // 512 x 512 floats of 4 bytes make 1 << 20 bytes.
  EXPECT_EQ(std::memcmp(floatResult.data(), floatSource.data(), 1 << 20), 0);
  EXPECT_EQ(floatResult[1 << 20], 0xAB);  // nothing past the stream's 1 MiB
}

}  // namespace
