// The reduction planner against a plain model of what its draws do: every
// texel holds the list of input elements folded into it, a draw's pixel
// reads the texel its interpolated coordinates land in (x0 + floor(k (x1 -
// x0) / out) for pixel k), a fold concatenates what its coordinate sets read
// (sets 0 to f - 2 from sampler 0, set f - 1 from sampler 1, as the
// reduction programs do), a copy takes what it reads. After the plan, each
// target element of the view must hold exactly its block of the input's
// domain, the block the CPU back end folds into it (worked out here from
// the extents alone), and no texel of the target outside the view may have
// been written. A wrong block is one failing row naming the case.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpuplan_reduce.h"
#include "tests/gpu/plandraws.h"
#include "tests/gpu/planstreams.h"

namespace {

using vireo::PlanRead;
using vireo::PlanStep;
using vireo::PlanStream;
using vireo::PlanTexture;
using vireo::ReductionPlan;
using vireo::ReductionRequest;
using testing_support::PlannedDraw;
using testing_support::describe;
using testing_support::streamOf;
using Elements = std::vector<std::uint64_t>;

// What a texel holds that no input element put there: never written, past
// the stream's last element, or outside the texture.
constexpr std::uint64_t kGarbage = ~std::uint64_t{0};

std::vector<unsigned> spanOf(const PlanStream& s) {
  std::vector<unsigned> e;
  for (unsigned i = 0; i < s.rank; ++i) e.push_back(static_cast<unsigned>(s.domainMax[i] - s.domainMin[i]));
  return e;
}

// Linear index over the whole stream of the absolute index `at`.
std::uint64_t linearOf(const PlanStream& s, const std::vector<std::uint64_t>& at) {
  std::uint64_t linear = 0;
  for (unsigned i = 0; i < s.rank; ++i) linear = linear * s.extents[i] + at[i];
  return linear;
}

// The texel (x, y) of the element of whole-stream linear index `linear`.
std::pair<std::uint64_t, std::uint64_t> texelOf(const PlanStream& s, std::uint64_t linear) {
  if (s.addressTranslated) return {linear % s.textureWidth, linear / s.textureWidth};
  if (s.rank == 1) return {linear, 0};
  return {linear % s.extents[1], linear / s.extents[1]};
}

// Calls f(relative index) for every index of a box of extents `e`, row-major.
template <class F>
void forEach(const std::vector<unsigned>& e, F f) {
  std::vector<std::uint64_t> i(e.size(), 0);
  for (;;) {
    f(i);
    int d = static_cast<int>(e.size()) - 1;
    for (; d >= 0; --d) {
      if (++i[d] < e[d]) break;
      i[d] = 0;
    }
    if (d < 0) return;
  }
}

struct Texture {
  unsigned width = 0, height = 0;
  std::vector<Elements> texels;
  void reset(unsigned w, unsigned h) {
    width = w;
    height = h;
    texels.assign(static_cast<std::size_t>(w) * h, Elements{kGarbage});
  }
  Elements at(std::uint64_t x, std::uint64_t y) const {
    if (x >= width || y >= height) return {kGarbage};
    return texels[y * width + x];
  }
};

struct Outcome {
  std::vector<Elements> targets;  // per target element of the view, row-major
  std::vector<std::string> outside;  // writes to target texels outside the view
  std::string error;
};

Outcome simulate(const ReductionRequest& request, const ReductionPlan& plan) {
  Outcome outcome;
  const PlanStream& in = request.input;
  Texture source;
  source.reset(in.textureWidth, in.textureHeight);
  std::uint64_t inCount = 1;
  for (unsigned i = 0; i < in.rank; ++i) inCount *= in.extents[i];
  for (std::uint64_t n = 0; n < inCount; ++n) {
    const auto t = texelOf(in, n);
    source.texels[t.second * source.width + t.first] = {n};
  }
  const PlanStream& out = request.target;
  Texture target;
  if (request.scalarTarget) {
    target.reset(1, 1);
  } else {
    target.reset(out.textureWidth, out.textureHeight);
  }
  // The target texels of the view, and those of the stream's other
  // elements (texels past a translated stream's last element are none).
  std::map<std::uint64_t, std::size_t> viewTexel;
  std::vector<bool> element(target.texels.size(), request.scalarTarget);
  if (request.scalarTarget) {
    viewTexel[0] = 0;
  } else {
    std::vector<unsigned> all(out.extents, out.extents + out.rank);
    forEach(all, [&](const std::vector<std::uint64_t>& at) {
      const auto t = texelOf(out, linearOf(out, at));
      element[t.second * target.width + t.first] = true;
    });
    std::size_t n = 0;
    forEach(spanOf(out), [&](const std::vector<std::uint64_t>& r) {
      std::vector<std::uint64_t> at(r);
      for (unsigned i = 0; i < out.rank; ++i) at[i] += static_cast<std::uint64_t>(out.domainMin[i]);
      const auto t = texelOf(out, linearOf(out, at));
      viewTexel[t.second * target.width + t.first] = n++;
    });
  }
  Texture scratch[3];
  std::vector<Texture> own(plan.textures.size());
  for (std::size_t i = 0; i < own.size(); ++i) own[i].reset(plan.textures[i].width, plan.textures[i].height);
  auto textureOf = [&](const PlanTexture& t) -> Texture& {
    switch (t.role) {
      case PlanTexture::Source:
        return source;
      case PlanTexture::Target:
        return target;
      case PlanTexture::Scratch:
        return scratch[t.index];
      default:
        return own.at(t.index);
    }
  };
  auto sample = [&](const PlanRead& r, std::uint64_t px, std::uint64_t py) {
    const std::uint64_t x = r.x0 + px * (r.x1 - r.x0) / r.outWidth;
    const std::uint64_t y = r.y0 + py * (r.y1 - r.y0) / r.outHeight;
    return textureOf(r.texture).at(x, y);
  };

  for (const PlanStep& planStep : plan.steps) {
    if (const auto* acquire = std::get_if<vireo::AcquireScratch>(&planStep)) {
      Texture& t = scratch[acquire->index];
      // The runtime's scratch textures only grow; a new one holds nothing.
      if (t.width < acquire->width || t.height < acquire->height)
        t.reset(std::max(t.width, acquire->width), std::max(t.height, acquire->height));
      continue;
    }
    const std::optional<PlannedDraw> drawn = testing_support::drawOf(planStep);
    if (!drawn) continue;
    const PlannedDraw& step = *drawn;
    const unsigned f = !step.fold
                           ? 1
                           : static_cast<unsigned>(request.factors.at(step.technique));
    if (step.reads.size() != f) {
      outcome.error = "a draw's coordinate sets differ from its factor";
      return outcome;
    }
    const vireo::PlanRect& g = step.region;
    Texture& dst = textureOf(g.texture);
    std::vector<std::pair<std::uint64_t, Elements>> writes;
    for (std::uint64_t py = g.y0; py < g.y1; ++py) {
      for (std::uint64_t px = g.x0; px < g.x1; ++px) {
        Elements value;
        for (unsigned i = 0; i < f; ++i) {
          const PlanRead& r = step.reads[i];
          // The program samples texture 0 for sets 0 .. f - 2, texture 1 for
          // the last; the coordinates must be made for that texture.
          if (step.fold && !(r.texture == step.samplers[i + 1 == f ? 1 : 0])) {
            outcome.error = "coordinates made for another texture than the one sampled";
            return outcome;
          }
          const Elements e = sample(r, px - g.x0, py - g.y0);
          value.insert(value.end(), e.begin(), e.end());
        }
        if (px >= dst.width || py >= dst.height) {
          outcome.error = "a draw outside its render target";
          return outcome;
        }
        writes.emplace_back(py * dst.width + px, value);
      }
    }
    for (auto& w : writes) {
      if (&dst == &target && element[w.first] && viewTexel.count(w.first) == 0) {
        outcome.outside.push_back(std::to_string(w.first % dst.width) + "," +
                                  std::to_string(w.first / dst.width));
      }
      dst.texels[w.first] = std::move(w.second);
    }
  }
  outcome.targets.resize(viewTexel.size());
  for (const auto& v : viewTexel) outcome.targets[v.second] = target.texels[v.first];
  return outcome;
}

// The CPU back end's blocks: target element n (row-major over the target
// view) folds the input elements whose view index lies in its block.
std::vector<Elements> expectedBlocks(const ReductionRequest& request) {
  const PlanStream& in = request.input;
  const std::vector<unsigned> e = spanOf(in);
  std::vector<unsigned> t(e.size(), 1);
  if (!request.scalarTarget) t = spanOf(request.target);
  std::uint64_t targets = 1;
  for (unsigned v : t) targets *= v;
  std::vector<Elements> blocks(targets);
  forEach(e, [&](const std::vector<std::uint64_t>& r) {
    std::uint64_t n = 0;
    std::vector<std::uint64_t> at(r);
    for (std::size_t i = 0; i < e.size(); ++i) {
      n = n * t[i] + r[i] / (e[i] / t[i]);
      at[i] += static_cast<std::uint64_t>(in.domainMin[i]);
    }
    blocks[n].push_back(linearOf(in, at));
  });
  return blocks;
}

// Empty when the plan folds every block exactly and writes nothing outside
// the target view; otherwise what went wrong.
std::string check(const ReductionRequest& request) {
  const ReductionPlan plan = vireo::planReduction(request);
  if (plan.refusal != nullptr) return std::string("refused: ") + plan.refusal;
  Outcome outcome = simulate(request, plan);
  if (!outcome.error.empty()) return outcome.error;
  std::ostringstream out;
  if (!outcome.outside.empty()) out << "writes target texel " << outcome.outside[0] << " outside the view; ";
  std::vector<Elements> expected = expectedBlocks(request);
  unsigned wrong = 0;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    Elements got = outcome.targets[n];
    std::sort(got.begin(), got.end());
    std::sort(expected[n].begin(), expected[n].end());
    if (got != expected[n] && wrong++ == 0) {
      out << "target element " << n << " folds " << got.size() << " elements";
      if (!got.empty()) out << " (first " << (got[0] == kGarbage ? std::string("garbage") : std::to_string(got[0])) << ")";
      out << ", its block has " << expected[n].size() << "; ";
    }
  }
  if (wrong > 1) out << wrong << " target elements wrong";
  return out.str();
}

using Shape = testing_support::StreamView;

ReductionRequest request(const Shape& in, const Shape* target, std::vector<int> factors,
                         unsigned limit) {
  ReductionRequest r;
  r.input = streamOf(in, limit);
  r.scalarTarget = target == nullptr;
  if (target != nullptr) r.target = streamOf(*target, limit);
  r.factors = std::move(factors);
  r.maxTextureExtent = limit;
  return r;
}

std::vector<int> upTo(int largest) {
  std::vector<int> f;
  for (int i = 2; i <= largest; ++i) f.push_back(i);
  return f;
}

struct TableCase {
  const char* name;
  Shape input;
  bool scalar;
  Shape target;
  int maxFactor;
  unsigned limit;
};

// The reductions that once folded the wrong elements or wrote outside the
// target, and the paths around them.
const TableCase kCases[] = {
    {"float4 [4] into the first element of [2]", {{4}, {}, {}}, false, {{2}, {0}, {1}}, 8, 2048},
    {"[6] into the middle of [5]", {{6}, {}, {}}, false, {{5}, {1}, {4}}, 3, 2048},
    {"view of [4 x 6] into a view of [3 x 3]", {{4, 6}, {1, 0}, {3, 6}}, false,
     {{3, 3}, {1, 1}, {2, 3}}, 4, 2048},
    {"[1 x 3 x 4093] into [1 x 3 x 1]", {{1, 3, 4093}, {}, {}}, false, {{1, 3, 1}, {}, {}}, 8, 2048},
    {"[1 x 2 x 2 x 8198] into [1 x 2 x 2 x 1]", {{1, 2, 2, 8198}, {}, {}}, false,
     {{1, 2, 2, 1}, {}, {}}, 5, 2048},
    {"[4 x 8186] into [1 x 2]", {{4, 8186}, {}, {}}, false, {{1, 2}, {}, {}}, 8, 2048},
    {"[2 x 2053 x 1] into [1 x 1 x 1]", {{2, 2053, 1}, {}, {}}, false, {{1, 1, 1}, {}, {}}, 3, 2048},
    {"view of 4099 of [5000] into a host value", {{5000}, {{7}}, {{4106}}}, true, {}, 8, 2048},
    {"[24573] into [3]: blocks of a prime 8191", {{24573}, {}, {}}, false, {{3}, {}, {}}, 8, 2048},
    {"translated [6 x 8 x 6] into a view of [6 x 8 x 3]", {{6, 8, 6}, {}, {}}, false,
     {{6, 8, 3}, {0, 2, 1}, {6, 6, 3}}, 4, 64},
    {"translated [3 x 5 x 7] into a view of a view", {{3, 5, 7}, {}, {}}, false,
     {{9, 10, 14}, {2, 3, 4}, {5, 8, 11}}, 2, 64},
    {"[3 x 12] into [3 x 4] through a limit of 8", {{3, 12}, {}, {}}, false, {{3, 4}, {}, {}}, 3, 8},
    {"[64 x 8] view into a direct target, limit 16", {{64, 8}, {3, 1}, {63, 7}}, false,
     {{20, 6}, {5, 0}, {10, 3}}, 4, 32},
};

TEST(GPUPlan, TableCasesFoldTheCPUsBlocks) {
  for (const TableCase& c : kCases) {
    const ReductionRequest r = request(c.input, c.scalar ? nullptr : &c.target,
                                       upTo(c.maxFactor), c.limit);
    ASSERT_NE(r.input.textureWidth * r.target.textureWidth, 0u) << "no texture holds a stream of " << c.name;
    EXPECT_EQ(check(r), "") << c.name;
  }
}

// Shapes drawn from a seed: ranks 1 to 4, views, targets that are host
// values, whole streams or views of streams with a divisor of the input
// view's extents, translated layouts on either side, limits down to 8.
TEST(GPUPlan, RandomShapesFoldTheCPUsBlocks) {
  const std::uint32_t seed = 2201;
  std::mt19937 rng(seed);
  auto pick = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
  const unsigned kExtents[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 31, 64, 97};
  const unsigned kLimits[] = {8, 16, 64, 2048};
  for (int n = 0; n < 400; ++n) {
    const unsigned rank = 1 + pick(4);
    const unsigned limit = kLimits[pick(4)];
    Shape in;
    std::vector<unsigned> e;
    for (unsigned i = 0; i < rank; ++i) {
      in.extents.push_back(kExtents[pick(16)] * (rank == 1 ? 1 + pick(40) : 1));
      const unsigned lo = pick(in.extents[i]);
      const unsigned hi = lo + 1 + pick(in.extents[i] - lo);
      in.lo.push_back(static_cast<int>(lo));
      in.hi.push_back(static_cast<int>(hi));
      e.push_back(hi - lo);
    }
    const bool scalar = pick(4) == 0;
    Shape target;
    for (unsigned i = 0; i < rank && !scalar; ++i) {
      std::vector<unsigned> divisors;
      for (unsigned d = 1; d <= e[i]; ++d)
        if (e[i] % d == 0) divisors.push_back(d);
      const unsigned t = divisors[pick(static_cast<unsigned>(divisors.size()))];
      const unsigned margin = pick(3) == 0 ? pick(4) : 0;
      const unsigned lo = margin == 0 ? 0 : pick(margin + 1);
      target.extents.push_back(t + margin);
      target.lo.push_back(static_cast<int>(lo));
      target.hi.push_back(static_cast<int>(lo + t));
    }
    const int maxFactor = 2 + static_cast<int>(pick(7));
    const ReductionRequest r = request(in, scalar ? nullptr : &target, upTo(maxFactor), limit);
    // Streams no texture of the limit holds cannot be made.
    if (r.input.textureWidth == 0 || r.target.textureWidth == 0) continue;
    EXPECT_EQ(check(r), "") << "seed " << seed << " case " << n << ": " << describe(in) << " into "
                            << (scalar ? std::string("a host value") : describe(target))
                            << ", factors 2.." << maxFactor << ", limit " << limit;
  }
}

// What cannot be planned comes back as the reason, with no steps.
TEST(GPUPlan, RefusalsCarryTheirMessage) {
  const Shape seven{{7}, {}, {}}, two{{2}, {}, {}}, empty{{4}, {{2}}, {{2}}};
  const Shape rank2{{2, 3}, {}, {}}, view2{{4, 4}, {{1, 1}}, {{3, 3}}};
  const Shape grid{{5, 2}, {}, {}}, grid2{{2, 2}, {}, {}};
  struct Refusal {
    ReductionRequest request;
    const char* message;
  } const cases[] = {
      {request(seven, &two, upTo(4), 2048),
       "Reduction output width is not an integer divisor of input width"},
      {request(grid, &grid2, upTo(4), 2048),
       "Reduction output height is not an integer divisor of input height"},
      {request(empty, nullptr, upTo(4), 2048),
       "Reductions to or from empty streams are not supported."},
      {request(view2, &two, upTo(4), 2048),
       "Reductions between streams of different ranks are not supported"},
      {request(seven, nullptr, {}, 2048), "Reduction kernel has no reduction techniques"},
      {request(seven, nullptr, {3}, 2048), "Attempt to reduce by too large of a factor"},
      {request(rank2, nullptr, {-1}, 2048), "Attempt to reduce by a factor of less than 2"},
  };
  for (const Refusal& c : cases) {
    const ReductionPlan plan = vireo::planReduction(c.request);
    ASSERT_NE(plan.refusal, nullptr) << c.message;
    EXPECT_STREQ(plan.refusal, c.message);
    EXPECT_TRUE(plan.steps.empty()) << c.message;
    EXPECT_TRUE(plan.textures.empty()) << c.message;
  }
}

}  // namespace
