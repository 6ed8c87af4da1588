// The generated differential suite: cases drawn from seeds (shapes of every
// rank with extents of 1, odd, 2048 and above, views, views of views and
// empty views, inputs of other sizes both ways, output views, two and three
// inputs with constants, gathers, sum and min reductions into host values
// and streams with every factor, translated streams and the translating
// techniques) run on the back end and on the host model.
//
// A fixed set of seeds runs by default. KESTREL_DIFF_SEED=S starts at seed S
// and KESTREL_DIFF_CASES=N runs N cases (seeds S, S + 1, ...); every
// failure names its seed, so KESTREL_DIFF_SEED=s KESTREL_DIFF_CASES=1
// replays it alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/gpu/differential.h"
#include "tests/gpu/differential_cases.h"

namespace differential {
namespace {

constexpr std::uint32_t kDefaultSeed = 1;
constexpr std::uint32_t kDefaultCases = 150;

std::uint32_t fromEnvironment(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

TEST(Differential, GeneratedCasesMatchTheHostModel) {
  ASSERT_NE(runtime(), nullptr);
  const std::uint32_t first = fromEnvironment("KESTREL_DIFF_SEED", kDefaultSeed);
  const std::uint32_t count = fromEnvironment("KESTREL_DIFF_CASES", kDefaultCases);
  unsigned failures = 0;
  unsigned perOp[6] = {0, 0, 0, 0, 0, 0};
  for (std::uint32_t i = 0; i < count; ++i) {
    const Case c = generateCase(first + i);
    ++perOp[static_cast<int>(c.op)];
    const std::string failure = runCase(runtime(), c, backEnd().flushesDenormals);
    if (!failure.empty()) {
      ++failures;
      if (failures <= 20) ADD_FAILURE() << failure;
    }
  }
  std::printf("%s: %u cases from seed %u (transfer %u, copy %u, mad2 %u, mad3 %u, gather %u, "
              "reduce %u), %u failed\n",
              backEnd().name, count, first, perOp[0], perOp[1], perOp[2], perOp[3], perOp[4],
              perOp[5], failures);
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace differential
