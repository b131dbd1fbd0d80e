#pragma once

// What the consumers of the harness's machine-readable reports require, as a test can check it: a
// reader written for libtest's json event stream (the self-test's own, which every program has),
// and the JUnit schema (tests/data/junit.xsd) as `xmllint` applies it. Header-only, shared by the
// unit tests and the fault table.

#include <filesystem>
#include <string>

#include "build_machine.h"
#include "selftest/report_readers.h"
#include "support/cli_command.h"

namespace report_consumers {

using selftest::libtest_json_faults;

// Why the JUnit report in `file` breaks the schema, as xmllint says it; empty when it is valid.
// Only where can_run_build_machine_programs() holds.
inline std::string junit_schema_fault(const std::filesystem::path& file) {
  support::CliCommand xmllint{"/usr/bin/xmllint"};
  xmllint.args({"--noout", "--schema", JUNIT_SCHEMA_PATH});
  xmllint.arg(file.string());
  const support::RunOutput output = xmllint.output();
  if (!output) return "cannot run xmllint: " + output.error.message();
  if (output.result->code == 0) return "";
  return "xmllint exit " + std::to_string(output.result->code) + ": " +
         output.result->stderr_bytes.substr(0, 4000);
}

}  // namespace report_consumers
