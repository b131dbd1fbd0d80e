#pragma once

#include <span>
#include <string>

#include "harness/harness.h"
#include "selftest/judge.h"
#include "selftest/row_gate.h"
#include "selftest/table.h"

// One run of the check program for a row, judged: in a temporary directory of its own, at its
// turn at the gate, its reports read back, and what it left behind looked for.
namespace selftest {

// Runs this program against the faulty kerv.exe `kerv` as `row` says, once `gate` admits it
// (`alone`: with no other row in flight), and judges what it gave against `checks`, the checks
// that the run must show. Ends the running check with a failure when this program cannot be run,
// or the reports cannot be kept where HANDOFF_SELF_TEST_REPORTS names.
Verdict run_row_once(const Row& row, std::span<const harness::Entry* const> checks,
                     const std::string& kerv, RowGate& gate, bool alone);

}  // namespace selftest
