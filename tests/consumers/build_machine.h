#pragma once

namespace report_consumers {

// Whether the tests can run the build machine's own programs (xmllint) and wait for their verdict.
// Not from the Windows build under Wine: a Unix program started there runs detached, with no exit
// code to wait for, and races the test's clean-up of the file it reads. That build's JUnit report
// is checked against the schema by a test run on the build machine instead (tests/windows).
bool can_run_build_machine_programs();

}  // namespace report_consumers
