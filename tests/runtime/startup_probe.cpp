// Creates the runtime the way the benchmark does (with its first stream) and
// exits, so that tests can check what start-up writes for an environment.
#include "vireo/vxr.h"

int main() {
  const int floatType[] = {vireo::ElemFloat, -1};
  vireo::StreamHandle s;
  vireo::makeStream(s, floatType, 1, 1, -1);
  return 0;
}
