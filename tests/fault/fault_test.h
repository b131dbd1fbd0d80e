#pragma once

// What the fault table's tests share: running the check program against the kerv double, reading
// its reports, and what a run must not leave behind; and what each platform answers for itself
// (fault_test-posix.cpp, fault_test-windows.cpp).

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli_command.h"
#include "support/fixtures.h"

namespace fault_test {

namespace fs = std::filesystem;

constexpr int FAILED_STATUS = 101;
constexpr std::string_view WRAPPER_POLLS = "under_wrapper_env_without_handoff_polls_normally";

// What the check program reported for one check.
struct CheckReport {
  std::string event;  // "ok", "failed" or "ignored"
  std::string message;
  std::string output;
};

struct ProgramReport {
  // The kerv.exe the run named as the one it checked.
  std::string kerv;
  std::map<std::string, CheckReport, std::less<>> checks;
  std::vector<std::string> duplicates;
  std::optional<nlohmann::json> summary;
};

ProgramReport parse_report(const std::string& json_lines);

// Long texts (a flooded stream in a message) are cut in the diagnostics, not in the comparison.
std::string abbreviated(const std::string& text);

// A new temporary directory; none, with a failed expectation, when it cannot be made.
std::optional<support::TempDir> make_tmpdir();

// Runs the whole check program against the double with the given fault, reporting in json on
// standard output and in JUnit to `junit_file`.
void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result, bool show_output = false);

// Both reports of the run are read correctly by their consumers.
void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file);

// No fixture directory and no process of the run remains.
void expect_nothing_left_behind(const fs::path& tmpdir);

// --- What each platform answers for itself.

// The environment variables that give a run its temporary directory.
std::vector<std::string> temp_directory_variables();

// The system's reason when a program to be started does not exist.
std::string missing_program_message();

// The processes of the run (those with tmpdir as their temporary directory) still running, or
// nothing where the system cannot show them.
std::optional<std::vector<std::string>> processes_left_behind(const fs::path& tmpdir);

// Whether a process that a tool run leaves can outlive the check program's run of that tool; the
// daemons of the run, and their end.
extern const bool DAEMONS_OUTLIVE_THE_RUN;
std::size_t daemons_left_behind(const fs::path& tmpdir);
void end_daemons(const fs::path& tmpdir);

}  // namespace fault_test
