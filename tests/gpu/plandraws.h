// The draws of a reduction plan as the tests look at them: folds and copies
// of every kind alike, with what each reads and the rectangle it writes.
#ifndef KESTREL_TESTS_GPU_PLANDRAWS_H
#define KESTREL_TESTS_GPU_PLANDRAWS_H

#include <optional>
#include <variant>
#include <vector>

#include "runtime/gpu/gpuplan_reduce.h"

namespace testing_support {

struct PlannedDraw {
  bool fold = false;               // a technique's draw; otherwise the copy program's
  unsigned technique = 0;          // fold only
  vireo::PlanTexture samplers[2];  // fold only
  std::vector<vireo::PlanRead> reads;
  vireo::PlanRect region;
};

// The draw a step makes; none for the steps that draw nothing.
inline std::optional<PlannedDraw> drawOf(const vireo::PlanStep& step) {
  auto fold = [](const vireo::FoldDraw& d) {
    PlannedDraw draw{true, d.technique, {d.samplers[0], d.samplers[1]}, d.reads, d.to};
    return std::optional<PlannedDraw>(draw);
  };
  auto copy = [](const vireo::CopyDraw& d) {
    PlannedDraw draw{false, 0, {}, {d.from}, d.to};
    return std::optional<PlannedDraw>(draw);
  };
  if (const auto* s = std::get_if<vireo::MainFold>(&step)) return fold(s->draw);
  if (const auto* s = std::get_if<vireo::FixedFactorFold>(&step)) return fold(s->draw);
  if (const auto* s = std::get_if<vireo::ResultCopy>(&step)) return copy(s->draw);
  if (const auto* s = std::get_if<vireo::LeftoverCopy>(&step)) return copy(s->draw);
  if (const auto* s = std::get_if<vireo::StagingCopy>(&step)) return copy(s->draw);
  return std::nullopt;
}

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_PLANDRAWS_H
