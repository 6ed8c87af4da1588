/*
 * Turns measured repetitions into a JSON document and flattens that document into CSV. runJson
 * describes one run with its tests and their statistics, documentJson wraps an array of such runs
 * with the program and machine details, and csvText reads only the finished document, so it serves
 * runs from any source alike. writeResultsFile puts either text on disk. A value that does not
 * apply is null in JSON and an empty field in CSV.
 */
#include "bench/results.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "bench/buffers.h"
#include "bench/output.h"

namespace kestrel {

// Works on its own copy, so the sort leaves the caller's repetition order alone. 4, 1, 2, 3 gives
// (2 + 3) / 2 = 2.5; an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// JSON has no infinity: a rate over an elapsed time of 0 is written as null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

std::string csvField(const nlohmann::json& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (!v.is_string()) return v.dump();
  // Strings are quoted whether or not they need it, so commas inside them do not split the field,
  // and inner quotes are doubled: a"b becomes "a""b".
  std::string out = "\"";
  for (char c : v.get<std::string>()) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

nlohmann::json runJson(const RunRecord& run) {
  nlohmann::json tests = nlohmann::json::array();
  for (const TestResult& r : run.tests) {
    // r.test must point to a table entry that is still alive; it is not tested for null.
    const BenchTest& t = *r.test;
    const bool bandwidth = t.report == Report::Bandwidth;
    std::vector<double> rates;
    nlohmann::json reps = nlohmann::json::array();
    for (const Measurement& m : r.repetitions) {
      // The raw rate is kept here, infinity included, so it takes part in the statistics; only the
      // written values pass through number().
      rates.push_back(m.rate);
      reps.push_back({{"seconds", m.seconds}, {"rate", number(m.rate)}});
    }
    // t.units is bytes or operations depending on the report kind, so it fills one of the two keys
    // and the other is null. "correct" is null for an unchecked test, so that its default of true
    // is not read as a pass.
    tests.push_back({
        {"number", t.number},
        {"label", t.label},
        {"name", t.name},
        {"unit", unitName(t.report)},
        {"bytes_per_iteration", bandwidth ? nlohmann::json(t.units) : nlohmann::json()},
        {"operations_per_iteration", bandwidth ? nlohmann::json() : nlohmann::json(t.units)},
        {"iterations", kIterations},
        {"repetitions", reps},
        {"median", number(median(rates))},
        {"minimum", number(rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end()))},
        {"maximum", number(rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end()))},
        {"checked", r.checked},
        {"correct", r.checked ? nlohmann::json(r.correct) : nlohmann::json()},
    });
  }
  const RuntimeInfo& i = run.runtime;
  return {
      {"runtime_requested", run.requested.empty() ? nlohmann::json() : nlohmann::json(run.requested)},
      {"runtime_used", i.used},
      {"renderer", i.renderer},
      {"vendor", i.vendor},
      {"gl_version", i.version},
      {"software_renderer", i.software},
      {"kernel_target", i.kernelTarget},
      // Every timed region of the run ended with vireo::finish before the
      // counter was read (bench/timing.cpp).
      {"timed_region_end", "device_finished"},
      {"tests", tests},
  };
}

nlohmann::json documentJson(const nlohmann::json& runs) {
  const MachineInfo m = describeMachine();
  return {
      {"program", "kestrel"},
      {"version", KESTREL_VERSION},
      {"date", currentDate()},
      {"machine", {{"cpu_model", m.cpuModel}, {"cores", m.cores}, {"os", m.os}}},
      {"runs", runs},
  };
}

std::string csvText(const nlohmann::json& document) {
  // These lists drive both the header and the rows, which keeps the columns aligned and their
  // order independent of the JSON object's own. A key added here must exist in runJson, because
  // at() throws on a missing one.
  static const char* const kRunKeys[] = {"runtime_requested", "runtime_used", "renderer",
                                         "vendor", "gl_version", "software_renderer",
                                         "kernel_target"};
  static const char* const kTestKeys[] = {"number", "label", "unit", "bytes_per_iteration",
                                          "operations_per_iteration", "iterations"};
  static const char* const kStatKeys[] = {"median", "minimum", "maximum", "checked", "correct"};
  std::ostringstream out;
  out << "version,date";
  for (const char* k : kRunKeys) out << ',' << k;
  for (const char* k : kTestKeys) out << ',' << k;
  out << ",repetition,seconds,rate";
  for (const char* k : kStatKeys) out << ',' << k;
  out << '\n';
  for (const nlohmann::json& run : document.at("runs")) {
    for (const nlohmann::json& test : run.at("tests")) {
      int repetition = 0;
      // One row per repetition, numbered from 1 within its test; the run, test and statistic
      // columns repeat on each. A test without repetitions gets no row.
      for (const nlohmann::json& rep : test.at("repetitions")) {
        out << csvField(document.at("version")) << ',' << csvField(document.at("date"));
        for (const char* k : kRunKeys) out << ',' << csvField(run.at(k));
        for (const char* k : kTestKeys) out << ',' << csvField(test.at(k));
        out << ',' << ++repetition << ',' << csvField(rep.at("seconds")) << ','
            << csvField(rep.at("rate"));
        for (const char* k : kStatKeys) out << ',' << csvField(test.at(k));
        out << '\n';
      }
    }
  }
  return out.str();
}

bool writeResultsFile(const std::string& path, const std::string& text) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "kestrel: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  Output output(file, path, true);
  // The text goes through "%s" so that a percent sign in it is not taken as a format. The explicit
  // close lets a late write error be reported; if print fails, the destructor closes the file.
  if (!output.print("%s", text.c_str()) || !output.close()) {
    std::fprintf(stderr, "kestrel: %s\n", output.failure().c_str());
    return false;
  }
  return true;
}

}  // namespace kestrel
