// The test helpers' process services on Windows. Only the address-space
// cap is here, and it has nothing to do: Windows refuses an allocation
// beyond its commit limit (a terabyte) by itself. The tests that start
// programs (runProcess, runCommand) run on Linux; on Windows the whole
// programs are checked by tests/windows/.
#include "tests/support/testing.h"

namespace testing_support {

void capAddressSpace() {}

}  // namespace testing_support
