#include "selftest/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "checks/registry.h"
#include "contract/contract.h"
#include "faulty_kerv/faults.h"

namespace selftest {
namespace {

// Whether a row's run has a check of that name: one of the registry's, or for a thorough row one
// of the contract checks too.
bool is_check(const Row& row, std::string_view name) {
  const auto named = [name](const harness::Entry* entry) { return entry->name == name; };
  const auto checks = checks::registry();
  const auto contract = contract::registry();
  return std::any_of(checks.begin(), checks.end(), named) ||
         (row.thorough && std::any_of(contract.begin(), contract.end(), named));
}

// Every fault of the faulty kerv that a row must prove has exactly one row, no fault that only
// tests use has one, and what a row expects names checks of the program.
TEST(TableTest, EachRowFaultHasOneRowAndEachRowNamesChecks) {
  std::map<faulty_kerv::Fault, int> rows_of;
  std::set<std::string_view> names;
  for (const Row& row : table()) {
    SCOPED_TRACE(std::string(row.name()));
    EXPECT_FALSE(row.name().empty());
    EXPECT_TRUE(names.insert(row.name()).second) << "two rows of one name";
    if (row.fault != faulty_kerv::Fault::none) ++rows_of[row.fault];
    for (const auto& [check, message] : row.failures) {
      EXPECT_TRUE(is_check(row, check)) << check;
      EXPECT_FALSE(message.empty()) << check;
    }
    if (!row.planted_in.empty()) {
      EXPECT_TRUE(is_check(row, row.planted_in)) << row.planted_in;
    }
  }
  const std::vector<faulty_kerv::Fault> not_shown = faults_not_shown_here();
  for (const faulty_kerv::FaultName& fault : faulty_kerv::FAULTS) {
    SCOPED_TRACE(std::string(fault.name));
    const bool shown =
        std::find(not_shown.begin(), not_shown.end(), fault.fault) == not_shown.end();
    EXPECT_EQ(rows_of[fault.fault], fault.use == faulty_kerv::FaultUse::row && shown ? 1 : 0);
    EXPECT_EQ(faulty_kerv::fault_named(fault.name), fault.fault);
  }
  EXPECT_EQ(faulty_kerv::fault_named("no_such_fault"), std::nullopt);
}

// The rows take turns at the report on standard output, so that a run proves each report.
TEST(TableTest, RowsProveEveryReportFormat) {
  std::set<StdoutFormat> formats;
  for (const Row& row : table()) formats.insert(row.format);
  EXPECT_EQ(formats, (std::set<StdoutFormat>{StdoutFormat::json, StdoutFormat::pretty}));
}

}  // namespace
}  // namespace selftest
