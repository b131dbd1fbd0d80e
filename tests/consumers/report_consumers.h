#pragma once

// What the consumers of the harness's machine-readable reports require, as a test can check it: a
// reader written for libtest's json event stream (the harness's own, which every program has),
// and the JUnit schema (tests/data/junit.xsd) as `xmllint` applies it. Header-only, shared by the
// unit tests and the fault table.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "build_machine.h"
#include "harness/report_readers.h"
#include "support/cli_command.h"

namespace report_consumers {

// Every way in which a json report would mislead a consumer written for libtest's json.
inline std::vector<std::string> libtest_json_faults(std::string_view stream) {
  return harness::read_json_report(stream, "kerv").faults;
}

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
