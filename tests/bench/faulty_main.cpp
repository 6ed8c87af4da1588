// Kestrel over a test table whose "opb_copy (float : 512x 512)" kernel
// (test 9) gets one element wrong: after the real copy, element 1000 of the
// output is raised by one. Everything else is the real program.
#include <vector>

#include "bench/kestrelmain.h"

namespace {

constexpr int kExtent = 512;
constexpr int kBadElement = 1000;

void faultyCopyFloat(vireo::StreamHandle in, vireo::StreamHandle out) {
  const vireo::StreamHandle target = out;
  kestrel::copy_float(in, out);
  static std::vector<float> values(kExtent * kExtent);
  target.readToHost(values.data());
  values[kBadElement] += 1.0f;
  target.writeFromHost(values.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<kestrel::BenchTest> tests = kestrel::benchTests();
  tests[8].kernel = faultyCopyFloat;
  return kestrel::kestrelMain(argc, argv, tests);
}
