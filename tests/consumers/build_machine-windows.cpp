/*
 * Answers a constant no, which makes expect_readable_reports skip junit_schema_fault on Windows.
 */
#include "build_machine.h"

namespace report_consumers {

bool can_run_build_machine_programs() { return false; }

}  // namespace report_consumers
