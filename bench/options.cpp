/*
 * Turns the command line into an Options value with the chosen test numbers. parseOptions
 * registers each option with CLI11, whose checks reject bad values during the parse, and then
 * settles what those checks leave over: it inverts --no-check, resolves the test list through
 * parseTestList and refuses empty file names. parseTestList in turn uses parseNumber to tell
 * numbers and ranges from names. A usage error at either stage prints the help text after the
 * message and returns kUsageStatus.
 */
#include "bench/options.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bench/system.h"
#include "runtime/backends.h"

namespace kestrel {
namespace {

// The limit of three digits keeps std::stoi from overflowing. Signs and spaces fail too, and
// `value` is then left alone: "007" gives 7, while "1000" is refused and goes on to be looked up
// as a name.
bool parseNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoi(text);
  return true;
}

}  // namespace

bool parseTestList(const std::string& list, const std::vector<BenchTest>& tests,
                   std::vector<int>& numbers, std::string& error) {
  const int count = static_cast<int>(tests.size());
  // The set sorts the numbers and drops duplicates, so "3,1-3" gives 1, 2, 3.
  std::set<int> chosen;
  std::stringstream in(list);
  std::string item;
  bool any = false;
  while (std::getline(in, item, ',')) {
    any = true;
    const std::size_t dash = item.find('-');
    int first = 0;
    int last = 0;
    if (parseNumber(item, first)) {
      last = first;
    } else if (dash != std::string::npos && parseNumber(item.substr(0, dash), first) &&
               parseNumber(item.substr(dash + 1), last)) {
      if (first > last) {
        error = "empty test range: " + item;
        return false;
      }
    } else {
      // Neither a number nor a range, so the item is compared with the whole of each name. The
      // scan goes on after a match because tests can share one.
      bool matched = false;
      for (const BenchTest& t : tests) {
        if (item == t.name) {
          chosen.insert(t.number);
          matched = true;
        }
      }
      if (!matched) {
        error = "no test named " + item;
        return false;
      }
      // Numbers taken from the table skip the range check below; `first` and `last` may hold
      // leftovers of a failed range parse here.
      continue;
    }
    if (first < 1 || last > count) {
      error = "test numbers run from 1 to " + std::to_string(count) + ": " + item;
      return false;
    }
    for (int n = first; n <= last; ++n) chosen.insert(n);
  }
  // std::getline yields no last item after a trailing comma ("1," gives just "1"), so that case is
  // tested apart. `any` is tested first because back() needs a non-empty list.
  if (!any || list.back() == ',') {
    error = "empty test list";
    return false;
  }
  numbers.assign(chosen.begin(), chosen.end());
  return true;
}

int parseOptions(int argc, char** argv, Options& options) {
  // The back ends of the runtime's registry, in its order.
  std::vector<std::string> backEnds;
  std::string listed;
  for (const vireo::BackEnd& backEnd : vireo::kBackEnds) {
    backEnds.push_back(backEnd.name);
    listed += backEnd.name + std::string(", ");
  }
  std::vector<std::string> runtimes = backEnds;
  runtimes.push_back("all");

  CLI::App app{"Kestrel: timed stream transfers and kernel runs on the chosen back end."};
  app.name("kestrel");
  app.set_version_flag("--version", std::string("kestrel ") + KESTREL_VERSION);
  app.add_option("--runtime", options.runtime, "Back end: " + listed + "or all (each in turn)")
      ->check(CLI::IsMember(runtimes));
  app.add_option("--tests", options.testList,
                 "Tests by number, range or name, e.g. 1-8,21 or opb_copy")
      ->type_name("LIST");
  app.add_option("--repeat", options.repeat, "Repeat the chosen tests N times")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000));
  app.add_flag("--list", options.list, "List the back ends, their drivers and kernel targets");
  app.add_option("--json", options.json, "Write the results as JSON to FILE")->type_name("FILE");
  app.add_option("--csv", options.csv, "Write the results as CSV (a row per test and repetition)")
      ->type_name("FILE");
  // The range starts at 0, so a given index can't be confused with -1, which means not given.
  app.add_option("--device", options.device, deviceOptionHelp())
      ->type_name("N")
      ->check(CLI::Range(0, 1000));
  bool noCheck = false;
  app.add_flag("--no-check", noCheck, "Do not check the results against the host");
  app.add_option("--describe-runtime", options.describeRuntime)
      ->group("")  // internal: one line of --list, in a child process
      ->check(CLI::IsMember(backEnds));
  // CallForHelp and CallForVersion derive from ParseError, so they must be caught before it, or
  // --help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "kestrel: %s\n%s", e.what(), app.help().c_str());
    return kUsageStatus;
  }
  options.check = !noCheck;
  std::string error;
  // The count tells an explicit empty list, which parseTestList rejects, from an absent option,
  // which selects every test.
  if (!options.testList.empty() || app.count("--tests") > 0) {
    if (!parseTestList(options.testList, benchTests(), options.tests, error)) {
      std::fprintf(stderr, "kestrel: --tests: %s\n%s", error.c_str(), app.help().c_str());
      return kUsageStatus;
    }
  } else {
    for (const BenchTest& t : benchTests()) options.tests.push_back(t.number);
  }
  for (const std::string* path : {&options.json, &options.csv}) {
    if ((path == &options.json ? app.count("--json") : app.count("--csv")) > 0 && path->empty()) {
      std::fprintf(stderr, "kestrel: an empty file name\n%s", app.help().c_str());
      return kUsageStatus;
    }
  }
  return -1;
}

}  // namespace kestrel
