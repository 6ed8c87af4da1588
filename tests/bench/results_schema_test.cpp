// The results schema kept with the program (bench/results.schema.json)
// against the benchmark's test table. The schema is written by hand; a row
// added to the table that its number range or its units do not admit would
// make `kestrel --json` write files that the schema rejects.
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bench/testtable.h"

namespace {

// The schema's properties of one test's entry.
nlohmann::json testProperties() {
  std::ifstream in(KESTREL_RESULTS_SCHEMA);
  if (!in) ADD_FAILURE() << "cannot read " << KESTREL_RESULTS_SCHEMA;
  return nlohmann::json::parse(in).at("$defs").at("test").at("properties");
}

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

}  // namespace
