#include "bench/kestrelmain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "bench/checks.h"
#include "bench/kerneltests.h"
#include "bench/options.h"
#include "bench/output.h"
#include "bench/progress.h"
#include "bench/reference.h"
#include "bench/results.h"
#include "bench/system.h"
#include "bench/transfertests.h"
#include "runtime/backends.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HostMemory = std::unique_ptr<void, FreeDeleter>;

// One --list entry, in a child whose runtime is `name` (a name of the
// registry: the options admit no other).
int describeOne(const std::string& name) {
  Output& out = standardOutput();
  const vireo::BackEnd& backEnd = *vireo::findBackEnd(name.c_str());
  const std::string unavailable = backEnd.graphicsDevice ? gpuUnavailableReason() : "";
  if (!unavailable.empty()) {
    if (!out.print("%s: does not start (%s)\n", name.c_str(), unavailable.c_str()) || !out.close())
      exitOnOutputFailure(out);
    return 0;
  }
  const RuntimeInfo info = describeRuntime(name);
  bool ok;
  if (info.used != name) {
    const std::string reason = gpuStartFailureReason();
    ok = reason.empty() ? out.print("%s: does not start\n", name.c_str())
                        : out.print("%s: does not start (%s)\n", name.c_str(), reason.c_str());
  } else if (!backEnd.graphicsDevice) {
    ok = out.print("%s: starts; kernel target %s\n", name.c_str(), info.kernelTarget.c_str());
  } else {
    ok = out.print("%s: starts; renderer \"%s\", vendor \"%s\", version \"%s\"%s; kernel target %s\n",
                   name.c_str(), info.renderer.c_str(), info.vendor.c_str(),
                   info.version.c_str(), info.software ? " (software)" : "",
                   info.kernelTarget.c_str());
  }
  if (!ok || !out.close()) exitOnOutputFailure(out);
  return 0;
}

int listRuntimes() {
  int status = 0;
  for (const vireo::BackEnd& backEnd : vireo::kBackEnds) {
    status = std::max(status, runSelf({"--describe-runtime", backEnd.name}, true));
  }
  Output& out = standardOutput();
  const GraphicsDevices devices = graphicsDevices();
  bool ok;
  if (!devices.known) {
    ok = out.print("%ss: none (%s)\n", devices.kind, devices.failure.c_str());
  } else {
    ok = out.print("%ss (--device N):\n", devices.kind);
    for (std::size_t i = 0; ok && i < devices.names.size(); ++i)
      ok = out.print("  %zu: %s\n", i, devices.names[i].c_str());
  }
  if (!ok || !out.close()) exitOnOutputFailure(out);
  return status;
}

// --device N becomes VXR_DEVICE=N, which the platform layer reads (and
// child processes inherit). Either way the index is checked here first, so
// that a bad one is one clear line rather than a back end that fails to start.
int chooseDevice(const Options& options) {
  if (options.device >= 0) setEnvironment("VXR_DEVICE", std::to_string(options.device));
  const char* chosen = std::getenv("VXR_DEVICE");
  if (chosen == nullptr) return -1;
  const GraphicsDevices devices = graphicsDevices();
  if (!devices.known) {
    std::fprintf(stderr, "kestrel: cannot choose %s %s: %s\n", devices.kind, chosen,
                 devices.failure.c_str());
    return kUsageStatus;
  }
  const std::string text = chosen;
  const bool digits = !text.empty() && text.size() < 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(text) >= devices.names.size()) {
    std::fprintf(stderr, "kestrel: there is no %s %s (%zu devices; see --list)\n",
                 devices.kind, chosen, devices.names.size());
    return kUsageStatus;
  }
  return -1;
}

// `--runtime all`: each back end in a child, its lines headed by its name.
// Results files hold every back end's run: the children write JSON files
// in a temporary directory, gathered here into one document.
int runAll(const Options& options) {
  const bool results = !options.json.empty() || !options.csv.empty();
  std::string dir;
  if (results) {
    dir = makeTempDir();
    if (dir.empty()) return kOutputFailureStatus;
  }
  int status = 0;
  nlohmann::json runs = nlohmann::json::array();
  Output& out = standardOutput();
  for (const vireo::BackEnd& backEnd : vireo::kBackEnds) {
    const char* name = backEnd.name;
    if (!out.print("== %s ==\n", name)) exitOnOutputFailure(out);
    std::vector<std::string> args = {"--runtime", name, "--repeat", std::to_string(options.repeat)};
    if (!options.testList.empty()) args.insert(args.end(), {"--tests", options.testList});
    if (!options.check) args.push_back("--no-check");
    const std::string file = dir + "/" + name + ".json";
    if (results) args.insert(args.end(), {"--json", file});
    status = std::max(status, runSelf(args));
    if (results) {
      std::ifstream in(file);
      const nlohmann::json child = nlohmann::json::parse(in, nullptr, false);
      if (!child.is_discarded() && child.contains("runs")) {
        for (const auto& run : child["runs"]) runs.push_back(run);
      }
      in.close();
      std::remove(file.c_str());
    }
  }
  if (results) {
    removeTempDir(dir);
    const nlohmann::json document = documentJson(runs);
    if (!options.json.empty() && !writeResultsFile(options.json, document.dump(2) + "\n"))
      status = std::max(status, kOutputFailureStatus);
    if (!options.csv.empty() && !writeResultsFile(options.csv, csvText(document)))
      status = std::max(status, kOutputFailureStatus);
  }
  if (!out.close()) exitOnOutputFailure(out);
  return status;
}

const BenchTest* findTest(const std::vector<BenchTest>& tests, int number) {
  for (const BenchTest& t : tests)
    if (t.number == number) return &t;
  return nullptr;
}

}  // namespace

int kestrelMain(int argc, char** argv, const std::vector<BenchTest>& tests) {
  prepareStandardStreams();
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed >= 0) return parsed;
  if (!options.describeRuntime.empty()) return describeOne(options.describeRuntime);
  if (options.list) return listRuntimes();
  const int deviceStatus = chooseDevice(options);
  if (deviceStatus >= 0) return deviceStatus;
  if (options.runtime == "all") return runAll(options);

  // Every line is written through as it is printed (an interrupted run keeps
  // what it printed); a write that fails ends the run with a message.
  Output& out = standardOutput();
  if (!out.print("Kestrel by Quillon ver.0.01 2006/05/01\n\n")) exitOnOutputFailure(out);
  // However the run ends from here on, no device work is in flight when the
  // program does (exitOnOutputFailure waits too).
  struct FinishDeviceOnReturn {
    ~FinishDeviceOnReturn() { vireo::finish(); }
  } finishDeviceOnReturn;
  if (!options.runtime.empty()) vireo::Runtime::instance(options.runtime.c_str());

  HostMemory floatSource(std::malloc(kFloatBufferBytes));
  HostMemory float4Source(std::malloc(kFloat4BufferBytes));
  HostMemory floatResult(std::malloc(kFloatBufferBytes));
  HostMemory float4Result(std::malloc(kFloat4BufferBytes));
  if (!floatSource || !float4Source || !floatResult || !float4Result) {
    std::fprintf(stderr, "Kestrel: unable to allocate the host buffers\n");
    return 1;
  }
  const HostBuffers buffers{floatSource.get(), float4Source.get(), floatResult.get(),
                            float4Result.get()};
  // Unchecked, the buffers are never initialised: no test looks at them.
  if (options.check) fillSources(buffers);

  RunRecord run;
  const char* env = std::getenv("VXR_RUNTIME");
  run.requested = !options.runtime.empty() ? options.runtime : (env != nullptr ? env : "");
  for (int number : options.tests) {
    TestResult result;
    result.test = findTest(tests, number);
    run.tests.push_back(result);
  }
  bool haveRuntime = false;
  bool allRight = true;
  {
    Progress progress(standardErrorIsTerminal());
    const int count = static_cast<int>(run.tests.size()) * options.repeat;
    int index = 0;
    for (int r = 0; r < options.repeat; ++r) {
      for (TestResult& result : run.tests) {
        const BenchTest& test = *result.test;
        if (options.check) poisonResult(test, buffers);
        progress.beginTest(++index, count, test.label);
        const bool transfer = test.shape == Shape::Download || test.shape == Shape::Readback;
        const Measurement m = transfer ? runTransferTest(test, buffers, options.check)
                                       : runKernelTest(test, buffers, options.check);
        result.repetitions.push_back(m);
        if (!haveRuntime) {
          run.runtime = describeRuntime(run.requested);
          haveRuntime = true;
        }
        if (!options.check) continue;
        // Exact on the CPU and on software renderers (which round every
        // step); a hardware driver may fuse multiply-adds.
        const bool exact = !run.runtime.graphicsDevice || run.runtime.software;
        const bool right =
            checkResult(test, buffers, exact ? 0 : fusedUlpBound(test.kernelId));
        result.checked = true;
        result.correct = result.correct && right;
        allRight = allRight && right;
      }
    }
  }

  int status = 0;
  if (!options.json.empty() || !options.csv.empty()) {
    const nlohmann::json document = documentJson(nlohmann::json::array({runJson(run)}));
    if (!options.json.empty() && !writeResultsFile(options.json, document.dump(2) + "\n"))
      status = kOutputFailureStatus;
    if (!options.csv.empty() && !writeResultsFile(options.csv, csvText(document)))
      status = kOutputFailureStatus;
  }
  // Closing standard output is the last chance to see a failed write.
  if (!out.close()) exitOnOutputFailure(out);
  if (status != 0) return status;
  return allRight ? 0 : kWrongResultStatus;
}

}  // namespace kestrel
