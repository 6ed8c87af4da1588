// The plan of a map: technique, drawn domain, translation entries and the
// inputs read from resampled copies (gpuplan_map.h).
#include <cstddef>

#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/gpu/gpuplan_map.h"

namespace vireo {
namespace {

constexpr char kRanksDiffer[] = "input and output stream ranks do not match";
constexpr char kNoTechnique[] = "No appropriate map technique found";

// The view's extent in dimension d (slowest first). Worked out in 64 bits:
// the views are planned before the kernel checks that they lie inside their
// streams.
long long spanOf(const PlanStream& s, unsigned d) {
  return static_cast<long long>(s.domainMax[d]) - s.domainMin[d];
}

// Some dimension holds no index. A maximum below the minimum is not empty
// but outside the stream, which the kernel refuses.
bool hasEmptyDimension(const PlanStream& s) {
  for (unsigned d = 0; d < s.rank && d < 4; ++d) {
    if (s.domainMax[d] == s.domainMin[d]) return true;
  }
  return false;
}

bool sameDomain(const PlanStream& a, const PlanStream& b) {
  for (unsigned d = 0; d < b.rank && d < 4; ++d) {
    if (a.domainMin[d] != b.domainMin[d] || a.domainMax[d] != b.domainMax[d]) return false;
  }
  return true;
}

// Translation is needed when any stream the programs address is translated;
// inputs over another domain than the output's need its full form, but only
// then. False after the refusal when an input's rank differs.
bool chooseTranslation(const MapRequest& request, MapPlan* plan) {
  const PlanStream& out = request.output;
  bool translate = out.addressTranslated;
  bool mismatch = false;
  for (const PlanStream& in : request.inputs) {
    if (in.rank != out.rank) {
      plan->refusal = kRanksDiffer;
      return false;
    }
    translate = translate || in.addressTranslated;
    mismatch = mismatch || !sameDomain(in, out);
  }
  for (const PlanStream& gather : request.gathers)
    translate = translate || gather.addressTranslated;
  plan->translate = translate;
  plan->full = translate && mismatch;
  return true;
}

// The first technique, in the descriptor's order, whose flags fit.
bool chooseTechnique(const MapRequest& request, MapPlan* plan) {
  for (std::size_t t = 0; t < request.techniques.size(); ++t) {
    const MapTechnique& m = request.techniques[t];
    if ((m.addressTranslation || m.fullAddressTranslation) == plan->translate &&
        m.fullAddressTranslation == plan->full) {
      plan->technique = static_cast<unsigned>(t);
      return true;
    }
  }
  plan->refusal = kNoTechnique;
  return false;
}

// The drawn domain and the output view's extents; returns the rectangle
// drawn (the region's rectangle, as the context makes it).
GPURegion planOutput(const PlanStream& out, MapPlan* plan) {
  plan->region = drawnDomain(out);
  GPURegion drawn{};
  setDomainRect(plan->region.rank, plan->region.domainMin, plan->region.domainMax, &drawn);
  plan->drawnWidth = drawn.maxX - drawn.minX;
  plan->drawnHeight = drawn.maxY - drawn.minY;
  for (unsigned i = 0; i < out.rank && i < 4; ++i) {
    const unsigned d = out.rank - 1 - i;
    plan->outputDomainExtent[i] = static_cast<unsigned>(spanOf(out, d));
    if (plan->outputDomainExtent[i] != out.extents[d]) plan->outputIsSubdomain = true;
  }
  return drawn;
}

MapTranslation translationOf(const PlanStream& out, const GPURegion& drawn) {
  float products[4] = {0, 0, 0, 0};     // E[0] ... E[i]
  float reciprocals[4] = {0, 0, 0, 0};  // 1 / (E[0] ... E[i])
  float before[4] = {0, 0, 0, 0};       // 1 / (E[0] ... E[i - 1])
  float origin[4] = {0, 0, 0, 0};
  float last[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float inverse[4] = {0, 0, 0, 0};
  float running = 1;
  for (unsigned i = 0; i < out.rank && i < 4; ++i) {
    const unsigned d = out.rank - 1 - i;
    const float e = static_cast<float>(out.extents[d]);
    before[i] = 1 / running;
    running *= e;
    products[i] = running;
    reciprocals[i] = 1 / running;
    origin[i] = static_cast<float>(out.domainMin[d]);
    last[i] = static_cast<float>(spanOf(out, d)) - 0.5f;
    inverse[i] = 1 / e;
  }
  auto vec = [](const float* c) { return float4(c[0], c[1], c[2], c[3]); };
  MapTranslation t;
  t.constants[0] = float4(1, static_cast<float>(out.textureWidth), 0, 0);
  t.constants[1] = vec(products);
  t.constants[2] = vec(reciprocals);
  t.constants[3] = vec(before);
  t.constants[4] = vec(origin);
  t.constants[5] = vec(last);
  t.constants[6] = vec(inverse);
  t.constants[7] = float4(1, 1, 1, 1);

  // Both interpolants run over the rectangle drawn: the whole texture of a
  // translated output, the view of one stored directly (whose translating
  // program then finds its elements from their texel positions just the
  // same).
  t.coordinates.rank = 2;
  t.coordinates.domainMin[0] = static_cast<int>(drawn.minY);
  t.coordinates.domainMin[1] = static_cast<int>(drawn.minX);
  t.coordinates.domainMax[0] = static_cast<int>(drawn.maxY);
  t.coordinates.domainMax[1] = static_cast<int>(drawn.maxX);
  t.start = float2(static_cast<float>(drawn.minX) + 0.5f, static_cast<float>(drawn.minY) + 0.5f);
  t.end = float2(static_cast<float>(drawn.maxX) + 0.5f, static_cast<float>(drawn.maxY) + 0.5f);
  return t;
}

// Whether every axis of `in`, read over the output view, picks the element
// floor(i * span / count) through interpolated coordinates. Rank 1 runs
// along x; rank 2 has y slowest.
bool readsResolve(const PlanStream& in, const PlanStream& out, const GPURegion& drawn) {
  for (unsigned d = 0; d < in.rank; ++d) {
    const bool alongX = d + 1 == in.rank;
    const unsigned extent = alongX ? in.textureWidth : in.textureHeight;
    const unsigned drawnEnd = alongX ? drawn.maxX : drawn.maxY;
    if (!texelReadsResolve(spanOf(in, d), static_cast<unsigned>(spanOf(out, d)), extent, drawnEnd))
      return false;
  }
  return true;
}

// Only directly stored inputs of a map without translation are read through
// interpolated coordinates spread over the output; the copy has the output
// view's extents.
void planResamples(const MapRequest& request, const GPURegion& drawn, MapPlan* plan) {
  for (std::size_t i = 0; i < request.inputs.size(); ++i) {
    const PlanStream& in = request.inputs[i];
    if (in.rank > 2 || readsResolve(in, request.output, drawn)) continue;
    MapResample copy{static_cast<unsigned>(i), {1, 1, 1, 1}};
    for (unsigned d = 0; d < in.rank; ++d)
      copy.extents[d] = static_cast<unsigned>(spanOf(request.output, d));
    plan->resampled.push_back(copy);
  }
}

// f(the view's span, the output's extent) per dimension, fastest first over
// the first `rank` dimensions of the view (domain slowest first), 0 beyond.
template <typename F>
float4 perDimension(unsigned rank, const int* domainMin, const int* domainMax,
                    const unsigned* outputExtent, F f) {
  float c[4] = {0, 0, 0, 0};
  for (unsigned i = 0; i < rank && i < 4; ++i) {
    const unsigned d = rank - 1 - i;
    c[i] = f(static_cast<long long>(domainMax[d]) - domainMin[d], outputExtent[i]);
  }
  return float4(c[0], c[1], c[2], c[3]);
}

}  // namespace

PlanDomain drawnDomain(const PlanStream& view) {
  PlanDomain d;
  if (view.addressTranslated) {
    d.rank = 2;
    d.domainMin[0] = 0;
    d.domainMin[1] = 0;
    d.domainMax[0] = static_cast<int>(view.textureHeight);
    d.domainMax[1] = static_cast<int>(view.textureWidth);
    return d;
  }
  d.rank = view.rank;
  for (unsigned i = 0; i < 4; ++i) {
    d.domainMin[i] = view.domainMin[i];
    d.domainMax[i] = view.domainMax[i];
  }
  return d;
}

float4 sizeRatio(unsigned rank, const int* domainMin, const int* domainMax,
                 const unsigned* outputExtent) {
  return perDimension(rank, domainMin, domainMax, outputExtent, [](long long in, long long out) {
    return static_cast<float>(in > out && out > 0 ? in / out : 1);
  });
}

float4 reciprocalUpscale(unsigned rank, const int* domainMin, const int* domainMax,
                         const unsigned* outputExtent) {
  return perDimension(rank, domainMin, domainMax, outputExtent, [](long long in, long long out) {
    return 1.0f / static_cast<float>(out > in && in != 0 ? out / in : 1);
  });
}

MapPlan planMap(const MapRequest& request) {
  MapPlan plan;
  const PlanStream& out = request.output;
  // Nothing is drawn over an empty output, and nothing is checked (as on the
  // CPU back end).
  if (hasEmptyDimension(out)) {
    plan.drawsNothing = true;
    return plan;
  }
  if (!chooseTranslation(request, &plan) || !chooseTechnique(request, &plan)) return plan;
  const GPURegion drawn = planOutput(out, &plan);
  if (plan.translate) {
    plan.translation = translationOf(out, drawn);
  } else {
    planResamples(request, drawn, &plan);
  }
  return plan;
}

}  // namespace vireo
