#pragma once

#include "harness/harness.h"

// handoff_checks --self-test: the fault table as a second registry of the same program. Each row
// runs this program against the faulty kerv.exe that ships with it, committing one fault, and
// holds only when exactly the checks meant to catch that fault fail, each with its expected
// message, every other check passes, both reports of the run can be read, and nothing of the run
// is left behind.
namespace selftest {

// The rows as the harness runs them in place of the checks, under --self-test.
const harness::AlternateRegistry& self_test();

}  // namespace selftest
