#include "runtime/cpu/cpuiter.h"

#include <cstdio>
#include <vector>

#include "runtime/check.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpuiter";

// One-field type lists, indexed by type code; the runtime has checked the
// code before the iterator is made.
constexpr int kFieldType[] = {0, ElemFloat, ElemFloat2, ElemFloat3, ElemFloat4};

// a (1 - t) + b t with t rounded to a float first, plus the constant offset
// every iterator value carries.
float iteratorValue(float a, float b, double t) {
  const float tf = static_cast<float>(t);
  return static_cast<float>(a * (1.0f - tf) + b * tf + 1e-6);
}

}  // namespace

CPUIter::CPUIter(ElementType type, unsigned dims, const unsigned* extents,
                 const float* ranges)
    : Iter(type), stream_(1, &kFieldType[type], dims, extents) {
  if (dims > 2) {
    std::fprintf(stderr, "Nd Iterator not allowed where N>2\n");
    exitProcess(1);
  }
  // A rank-0 iterator has no extent to run over.
  VXR_CHECK(dims > 0, "0d Iterator not allowed");
  const unsigned comps = static_cast<unsigned>(type);
  std::vector<float> values(static_cast<std::size_t>(stream_.getElementCount()) * comps);
  if (dims == 1) {
    for (unsigned i = 0; i < extents[0]; ++i) {
      const double t = static_cast<double>(i) / extents[0];
      for (unsigned c = 0; c < comps; ++c)
        values[i * comps + c] = iteratorValue(ranges[c], ranges[comps + c], t);
    }
  } else {
    // Two components per element are written: any other type would overrun
    // the values.
    VXR_CHECK(type == ElemFloat2, "2d Iterator must be of type float2");
    for (unsigned r = 0; r < extents[0]; ++r) {
      const double ty = static_cast<double>(r) / extents[0];
      for (unsigned k = 0; k < extents[1]; ++k) {
        const double tx = static_cast<double>(k) / extents[1];
        float* v = &values[(static_cast<std::size_t>(r) * extents[1] + k) * 2];
        v[0] = iteratorValue(ranges[0], ranges[2], tx);
        v[1] = iteratorValue(ranges[1], ranges[3], ty);
      }
    }
  }
  stream_.writeFromHost(values.data());
}

}  // namespace vireo
