// The results schema kept with the program (bench/results.schema.json)
// against the benchmark's test table and the runtime's registry of back
// ends. The schema is written by hand; a row added to the table that its
// number range or its units do not admit, or a back end it does not name,
// would make `kestrel --json` write files that the schema rejects.
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bench/testtable.h"
#include "runtime/backends.h"

namespace {

// The schema's properties of one entry of `$defs`: "test", "run".
nlohmann::json properties(const char* entry) {
  std::ifstream in(KESTREL_RESULTS_SCHEMA);
  if (!in) ADD_FAILURE() << "cannot read " << KESTREL_RESULTS_SCHEMA;
  return nlohmann::json::parse(in).at("$defs").at(entry).at("properties");
}

// The schema's properties of one test's entry.
nlohmann::json testProperties() { return properties("test"); }

TEST(ResultsSchema, AdmitsExactlyTheTableNumbers) {
  const nlohmann::json number = testProperties().at("number");
  std::set<int> admitted;
  for (int n = number.at("minimum").get<int>(); n <= number.at("maximum").get<int>(); ++n) {
    admitted.insert(n);
  }
  std::set<int> table;
  for (const kestrel::BenchTest& test : kestrel::benchTests()) table.insert(test.number);
  EXPECT_EQ(admitted, table);
}

TEST(ResultsSchema, AdmitsTheUnitOfEveryTest) {
  const nlohmann::json units = testProperties().at("unit").at("enum");
  std::set<std::string> admitted;
  for (const nlohmann::json& unit : units) {
    admitted.insert(unit.get<std::string>());
  }
  for (const kestrel::BenchTest& test : kestrel::benchTests()) {
    EXPECT_EQ(admitted.count(kestrel::unitName(test.report)), 1u) << test.label;
  }
}

TEST(ResultsSchema, NamesExactlyTheRegistryBackEnds) {
  const nlohmann::json names = properties("run").at("runtime_used").at("enum");
  std::set<std::string> admitted;
  for (const nlohmann::json& name : names) {
    admitted.insert(name.get<std::string>());
  }
  std::set<std::string> registry;
  for (const vireo::BackEnd& backEnd : vireo::kBackEnds) registry.insert(backEnd.name);
  EXPECT_EQ(admitted, registry);
}

}  // namespace
