// What the benchmark needs from the operating system, one unit per
// platform (system_posix.cpp, system_windows.cpp; CMake picks one): child
// processes, the machine's description, temporary directories, the
// terminal, the environment, and the graphics devices that --list shows and
// --device / VXR_DEVICE choose.
#ifndef KESTREL_BENCH_SYSTEM_H
#define KESTREL_BENCH_SYSTEM_H

#include <string>
#include <vector>

namespace kestrel {

// Prepares the process's standard streams before anything is printed.
// Linux: nothing. Windows: standard output stays in text mode, so each line
// ends "\r\n" as Windows programs' lines do.
void prepareStandardStreams();

// Runs this program again with `args` (without the program name), started
// from its own executable with an argument vector, never through a shell,
// sharing standard output, and waits for it. With `quietErrors` its
// standard error is discarded. Returns its exit status, or 1 (with a
// message on standard error) when it cannot be started or ends abnormally.
int runSelf(const std::vector<std::string>& args, bool quietErrors = false);

struct MachineInfo {
  std::string cpuModel;
  unsigned cores = 0;
  std::string os;  // system name, release and machine
};
MachineInfo describeMachine();

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string currentDate();

// A new empty directory for temporary files, or empty after a message on
// standard error; removeTempDir removes it once it is empty again.
std::string makeTempDir();
void removeTempDir(const std::string& dir);

bool standardErrorIsTerminal();
void setEnvironment(const std::string& name, const std::string& value);

// The graphics devices, numbered as --device and VXR_DEVICE take them:
// EGL devices on Linux (where both GPU back ends draw), Direct3D 9 adapters
// on Windows (the one dx9 opens; ogl draws where WGL puts its window).
struct GraphicsDevices {
  const char* kind = "";  // "EGL device" or "Direct3D 9 adapter"
  bool known = false;  // false: the list could not be read, see `failure`
  std::string failure;
  std::vector<std::string> names;
};
GraphicsDevices graphicsDevices();
// --help's line for --device.
const char* deviceOptionHelp();

// Why a GPU back end cannot start at all on this machine, before one is
// tried (Linux: there is no OpenGL display); empty when it may.
std::string gpuUnavailableReason();
// Why the last GPU back end failed to start, as the platform layer tells
// it; empty when it does not say.
std::string gpuStartFailureReason();

}  // namespace kestrel

#endif  // KESTREL_BENCH_SYSTEM_H
