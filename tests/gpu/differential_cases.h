// Cases of the differential tests: what one case runs (an operation, its
// streams with their nested views, constants, reduction settings), a
// generator that draws cases from a seed over a table of shapes, and the
// runner that performs a case on a runtime and on the host model and
// compares every float of every stream it touched.
#ifndef KESTREL_TESTS_GPU_DIFFERENTIAL_CASES_H
#define KESTREL_TESTS_GPU_DIFFERENTIAL_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gpu/differential_model.h"
#include "vireo/vxr.h"

namespace differential {

enum class Op { Transfer, Copy, Mad2, Mad3, Gather, Reduce };

struct StreamSpec {
  int components = 1;
  std::vector<unsigned> extents;  // slowest first
  // Nested views, each (start, end) relative to the one before.
  std::vector<Index> viewStarts, viewEnds;
  Box box() const { return nestedBox(extents, viewStarts, viewEnds); }
};

struct Case {
  std::uint32_t seed = 0;
  Op op = Op::Copy;
  // Transfer: the one stream. Copy, Mad2, Mad3: the inputs. Gather: the
  // index stream, then the gather stream. Reduce: the input.
  std::vector<StreamSpec> inputs;
  // The output of a map; the target of a reduction into a stream (views of
  // views included).
  StreamSpec output;
  bool scalarTarget = false;   // Reduce: into a host variable
  char reduceOp = '+';         // Reduce: '+' sum, 'm' min
  int maxFactor = 8;           // Reduce: techniques for factors 2 .. maxFactor
  vireo::float4 k{1, 1, 1, 1};  // Mad2, Mad3
  std::string describe() const;
};

// The case drawn from `seed`; the same seed gives the same case on every
// back end.
Case generateCase(std::uint32_t seed);

// Runs the case on the runtime and on the model: empty when every float
// agrees (bit for bit; a result the model gives as a denormal may come back
// as a zero of the same sign when `flushesDenormals`), else the case's
// description and the first differences.
std::string runCase(vireo::Runtime* runtime, const Case& c, bool flushesDenormals);

}  // namespace differential

#endif  // KESTREL_TESTS_GPU_DIFFERENTIAL_CASES_H
