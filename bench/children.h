// Running this program again in a child process, for the work that needs a
// runtime of its own: each back end of `--runtime all`, each entry of
// `--list`. The child is /proc/self/exe started with an argument vector
// (never through a shell), sharing standard output.
#ifndef KESTREL_BENCH_CHILDREN_H
#define KESTREL_BENCH_CHILDREN_H

#include <string>
#include <vector>

namespace kestrel {

// Runs the program with `args` (without the program name) and waits for it.
// With `quietErrors` its standard error goes to /dev/null. Returns its exit
// status, or 1 (with a message on standard error) when it cannot be started
// or ends by a signal.
int runSelf(const std::vector<std::string>& args, bool quietErrors = false);

}  // namespace kestrel

#endif  // KESTREL_BENCH_CHILDREN_H
