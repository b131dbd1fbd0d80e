#pragma once

#include <span>

#include "harness/harness.h"

// handoff_checks --self-test: the fault table as a second registry of the same program. Each row
// runs this program against the faulty kerv.exe that ships with it, committing one fault, and
// holds only when exactly the checks meant to catch that fault fail, each with its expected
// message, every other check passes, every report of the run says so, and nothing of the run is
// left behind.
namespace selftest {

// The rows as the harness runs them in place of `checks` (the program's own registry, whose
// entries each row's run must show, and with --thorough the `contract` checks beside them) under
// --self-test. Built on the first call.
const harness::FlaggedRegistry& self_test(std::span<const harness::Entry* const> checks,
                                          std::span<const harness::Entry* const> contract);

// The self-test's own verdict on the rows that ran in this process, reached apart from the
// harness's report and exit status: 101 when a row that started did not hold, whatever the
// harness made of it; 0 otherwise, and when no row ran.
int rows_verdict();

}  // namespace selftest
