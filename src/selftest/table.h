#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The fault table: one row per fault of the faulty kerv, and one without a fault.
namespace selftest {

// The checks that must fail, each with its exact message.
using Failures = std::map<std::string, std::string, std::less<>>;

// The name of the row whose double commits no fault.
inline constexpr std::string_view NO_FAULT = "no_fault";

struct Row {
  // The fault's KERV_FAULT value, or NO_FAULT.
  std::string_view name;
  Failures failures;
  // Each `kerv list` leaves a daemon holding its output (see the row).
  bool list_leaves_daemon = false;

  // The KERV_FAULT value; empty for the sound double.
  std::string_view fault() const { return name == NO_FAULT ? std::string_view{} : name; }
};

// The checks that run `kerv list`.
std::vector<std::string_view> checks_running_list();

// Every row, in the table's order. Built on first use; never changed.
const std::vector<Row>& table();

// The row of that name, or none.
const Row* find_row(std::string_view name);

}  // namespace selftest
