#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "contract/recorded_run.h"

// The recorded family's cases: what crosses the handoff, seen byte for byte by the recorder, for
// the family and for the rows that prove it.
namespace contract {

struct RecordedCase {
  std::string name;
  RecordedRun run{};
  std::source_location where = std::source_location::current();
};

// What the recorder answers unless a case says otherwise: one line on standard output.
Answer plain_answer();

// The cases that only this system has (recorded_cases-posix.cpp, -windows.cpp).
std::vector<RecordedCase> platform_recorded_cases();

// Every case, in the family's order.
const std::vector<RecordedCase>& recorded_cases();

// The case of that name ("contract::recorded::NAME"); a logic_error when there is none.
const RecordedCase& recorded_case(std::string_view name);

}  // namespace contract
