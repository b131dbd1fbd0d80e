#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "faulty_kerv/faults.h"

// The fault table: one row per fault of the faulty kerv (faulty_kerv/faults.def), one without a
// fault, and one whose fault is planted in the check program's own fixtures.
namespace selftest {

struct RowHook;

// The checks that must fail, each with its exact message.
using Failures = std::map<std::string, std::string, std::less<>>;

// How a row's run of the check program reports on standard output; every run also writes its
// JUnit report. The rows take turns, so that each report the program writes is proven.
enum class StdoutFormat { json, pretty };

struct Row {
  // The fault the faulty kerv commits; none for the rows that name themselves.
  faulty_kerv::Fault fault = faulty_kerv::Fault::none;
  Failures failures{};
  // What the row adds to the common run and rules, where its fault needs more (row_hook.h).
  const RowHook* hook = nullptr;
  // A check of the row's run waits out a time limit, or a long pulse, on purpose: the row's time
  // is its own, not a sign of a busy machine, and it starts first.
  bool waits_out_a_limit = false;
  // A row without a fault of the faulty kerv: its own name.
  std::string_view own_name{};
  // The check whose first fixture throws an exception that is no failed expectation.
  std::string_view planted_in{};
  // Whether the row's run adds the contract checks (--thorough), and which of its checks it runs:
  // those whose name holds `selection`, every one when it is empty.
  bool thorough = false;
  std::string_view selection{};
  // Of those, the checks whose name holds `skipping` are not run (none when it is empty).
  std::string_view skipping{};
  // The checks that must fail beside `failures` in a run whose generated cases are drawn from
  // `seed`, each with its exact message: those of the generated cases that the row runs. None
  // when null.
  Failures (*seeded_failures)(std::uint64_t seed) = nullptr;
  StdoutFormat format = StdoutFormat::json;
  // Where the row stands in the table, for reports.
  std::source_location where = std::source_location::current();

  std::string_view name() const {
    return fault == faulty_kerv::Fault::none ? own_name : faulty_kerv::name_of(fault);
  }
};

// Every row, in the table's order. Built on first use; never changed.
const std::vector<Row>& table();

}  // namespace selftest
