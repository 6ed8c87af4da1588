// The benchmark's host references, test selection and results forms, each
// against hand-worked values.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/options.h"
#include "bench/reference.h"
#include "bench/results.h"
#include "bench/runinfo.h"

namespace {

using kestrel::KernelId;

// The one-operation rows expect a plain in + in, not the chain: 0.75 gives 1.5, where in*in + in
// would give 1.3125. The 16-operation rows take the chain's first step and then seven more, eight
// multiply-adds in all.
struct ComponentCase {
  KernelId kernel;
  float in;
  float expected;  // worked by hand: t = in*in + in, then t = t * (1 + in)
};

// With in = 0.5 every step of the short chain is exact: 0.75 x 1.5^7.
const ComponentCase kComponentCases[] = {
    {KernelId::CopyFloat, 0.75f, 0.75f},
    {KernelId::CopyFloat4, 0.5f, 0.5f},
    {KernelId::Ops1Float, 0.75f, 1.5f},
    {KernelId::Ops1Float4, 0.5f, 1.0f},
    {KernelId::Ops16Float, 0.5f, 12.814453125f},
    {KernelId::Ops16Float4, 0.5f, 12.814453125f},
};

TEST(Reference, ComputesEachKernelsChain) {
  for (const ComponentCase& c : kComponentCases) {
    // Compared without tolerance, which works because 12.814453125 is 6561/512 and needs only 13
    // of a float's 24 significant bits, so no step rounds.
    EXPECT_EQ(kestrel::referenceComponent(c.kernel, c.in), c.expected)
        << "kernel " << static_cast<int>(c.kernel);
  }
}

TEST(Reference, RoundsEveryStepOfTheLongChain) {
  // A plain double loop rounding to float after each multiply and each add.
  const float in = 0.98828125f;
  // The product of two floats is exact in double (at most 48 of 53 bits), so the cast is the only
  // rounding. Computing in float could let the compiler fuse multiply and add, which would skip a
  // rounding and change the last bits.
  float t = static_cast<float>(static_cast<double>(in) * in);
  t = static_cast<float>(static_cast<double>(t) + in);
  // Starts at 1 because the two lines above were the first multiply-add; 31 more make the chain
  // length of 32 checked below.
  for (int i = 1; i < 32; ++i) {
    const float product = static_cast<float>(static_cast<double>(in) * t);
    t = static_cast<float>(static_cast<double>(product) + t);
  }
  EXPECT_EQ(kestrel::referenceComponent(KernelId::Ops64Float4, in), t);
  EXPECT_EQ(kestrel::multiplyAddChainLength(KernelId::Ops64Float), 32);
  EXPECT_EQ(kestrel::fusedUlpBound(KernelId::Ops16Float4), 16u);
  EXPECT_EQ(kestrel::fusedUlpBound(KernelId::CopyFloat), 0u);
}

TEST(Reference, PatternIsNormalAndBelowOne) {
  std::vector<float> v(3000);
  kestrel::fillSourcePattern(v.data(), v.size());
  EXPECT_EQ(v[0], 0.5f);
  // 0.98828125 is 0.5 + 1000/2048, and index 1021 is back at 0.5, so 3000 elements reach past the
  // restart.
  EXPECT_EQ(v[1000], 0.98828125f);
  EXPECT_EQ(v[1021], 0.5f);
  for (float f : v) {
    EXPECT_TRUE(std::isnormal(f));
    EXPECT_GE(f, 0.5f);
    EXPECT_LT(f, 1.0f);
  }
}

TEST(Reference, CompareFindsTheFirstBadElementAndCountsThem) {
  const float expected[] = {1, 2, 3, 4, 5};
  // Elements 1 and 3 are bad. The NaN must count although every ordered comparison with it is
  // false, and it must not replace the first mismatch kept in the result.
  const float got[] = {1, 2.5f, 3, std::nanf(""), 5};
  const kestrel::Mismatch m = kestrel::compareFloats(got, expected, 5, 0);
  EXPECT_EQ(m.badCount, 2u);
  EXPECT_EQ(m.firstIndex, 1u);
  EXPECT_EQ(m.got, 2.5f);
  EXPECT_EQ(m.expected, 2.0f);
}

TEST(Reference, CompareAllowsTheGivenUlps) {
  const float one = 1.0f;
  const float next = std::nextafter(one, 2.0f);
  const float next2 = std::nextafter(next, 2.0f);
  // Below 1.0 floats lie half as far apart as above it, yet this neighbour is also one ulp away:
  // the distance counts representable steps, not size. With a bound of 1 only next2 fails.
  const float below = std::nextafter(one, 0.0f);
  const float expected[] = {one, one, one};
  const float got[] = {next, below, next2};
  EXPECT_EQ(kestrel::compareFloats(got, expected, 3, 0).badCount, 3u);
  EXPECT_EQ(kestrel::compareFloats(got, expected, 1, 1).badCount, 0u);
  EXPECT_EQ(kestrel::compareFloats(got, expected, 3, 1).badCount, 1u);
  EXPECT_EQ(kestrel::compareFloats(got, expected, 3, 2).badCount, 0u);
}

struct ListCase {
  const char* list;
  std::vector<int> numbers;  // empty: a usage error
};

// Accepted lists come back ascending and without duplicates, so "21,3,3" gives 3 and 21. A name
// selects all its tests and must match whole: "copy" is refused although "opb_copy" exists.
const ListCase kListCases[] = {
    {"1-8,21", {1, 2, 3, 4, 5, 6, 7, 8, 21}},
    {"opb_copy", {9, 10, 11, 12}},
    {"21,3,3", {3, 21}},
    {"download,28", {1, 2, 3, 4, 28}},
    {"28", {28}},
    {"0", {}},
    {"29", {}},
    {"5-3", {}},
    {"1-", {}},
    {"copy", {}},
    {"", {}},
    {"1,", {}},
    {"-1", {}},
};

TEST(Options, ParsesTestLists) {
  for (const ListCase& c : kListCases) {
    std::vector<int> numbers;
    std::string error;
    const bool ok = kestrel::parseTestList(c.list, kestrel::benchTests(), numbers, error);
    EXPECT_EQ(ok, !c.numbers.empty()) << c.list;
    if (ok) {
      EXPECT_EQ(numbers, c.numbers) << c.list;
    } else {
      EXPECT_FALSE(error.empty()) << c.list;
    }
  }
}

TEST(Options, TableNamesAreTheLabelsFirstWords) {
  const auto& tests = kestrel::benchTests();
  ASSERT_EQ(tests.size(), 28u);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    // Numbers follow table order from 1, so index 8 holds test 9, as the program with the faulty
    // kernel relies on.
    EXPECT_EQ(tests[i].number, static_cast<int>(i) + 1);
    const std::string label = tests[i].label;
    EXPECT_EQ(label.substr(0, label.find(' ')), tests[i].name);
  }
}

TEST(Results, MedianOfOddAndEvenCounts) {
  EXPECT_EQ(kestrel::median({3, 1, 2}), 2);
  // An even count averages the two middle values after sorting: 2 and 3 give 2.5.
  EXPECT_EQ(kestrel::median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(kestrel::median({7}), 7);
}

TEST(Results, CsvHasOneRowPerTestAndRepetition) {
  // The JSON library turns a braced list into an object when each element is a pair starting with
  // a string, otherwise into an array. The additional brace level therefore makes runs, tests and
  // repetitions arrays.
  const nlohmann::json document = {
      {"version", "9.9"},
      {"date", "2000-01-02T03:04:05Z"},
      {"runs",
       {{{"runtime_requested", "ogl"},
         {"runtime_used", "cpu"},
         {"renderer", "R, \"x\""},
         {"vendor", ""},
         {"gl_version", ""},
         {"software_renderer", false},
         {"kernel_target", "cpu"},
         {"tests",
          {{{"number", 1},
            {"label", "download  (float : 512x 512)"},
            {"unit", "GiB/sec"},
            {"bytes_per_iteration", 1048576},
            {"operations_per_iteration", nullptr},
            {"iterations", 1024},
            {"repetitions", {{{"seconds", 0.5}, {"rate", 2}}, {{"seconds", 0.25}, {"rate", 4}}}},
            {"median", 3},
            {"minimum", 2},
            {"maximum", 4},
            {"checked", true},
            {"correct", true}}}}}}}};
  // Run and test fields repeat on both rows; only repetition, seconds and rate differ. Strings are
  // quoted even when empty, with inner quotes doubled, while the null operation count leaves its
  // field bare between two commas.
  const std::string expected =
      "version,date,runtime_requested,runtime_used,renderer,vendor,gl_version,"
      "software_renderer,kernel_target,number,label,unit,bytes_per_iteration,"
      "operations_per_iteration,iterations,repetition,seconds,rate,median,minimum,maximum,"
      "checked,correct\n"
      "\"9.9\",\"2000-01-02T03:04:05Z\",\"ogl\",\"cpu\",\"R, \"\"x\"\"\",\"\",\"\",false,\"cpu\","
      "1,\"download  (float : 512x 512)\",\"GiB/sec\",1048576,,1024,1,0.5,2,3,2,4,true,true\n"
      "\"9.9\",\"2000-01-02T03:04:05Z\",\"ogl\",\"cpu\",\"R, \"\"x\"\"\",\"\",\"\",false,\"cpu\","
      "1,\"download  (float : 512x 512)\",\"GiB/sec\",1048576,,1024,2,0.25,4,3,2,4,true,true\n";
  EXPECT_EQ(kestrel::csvText(document), expected);
}

}  // namespace
