// Runs the whole check program against the kerv double once per fault and requires that exactly the
// checks meant to catch that fault fail, each with its exact message, that every other check
// passes, that a reader of libtest's json and the JUnit schema accept both reports of the run
// (where the build machine's xmllint can be run; elsewhere the JUnit report must be written whole),
// and that nothing of the run (fixture directory, or process where the system shows them) is left
// behind. The program is the one built against the real kerv, given the double by --kerv: between
// them the faults fail every check that launches kerv, so the option reaches each of them. The
// same table runs on every platform; where a fault takes another form on a platform, the double
// commits it in that form and the row expects what that platform's form gives.

#include "fault_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "fault_kerv_platform.h"
#include "kerv/os/child_process.h"
#include "report_consumers.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace fault_test {
namespace {

// The checks that launch the tool; the library checks pass under every fault.
constexpr std::string_view MISSING = "handoff_none_when_manifest_missing_passes_through";
constexpr std::string_view MALFORMED = "handoff_none_when_manifest_malformed_passes_through";
constexpr std::string_view NO_PLUGIN = "handoff_none_when_qel_mirvox_missing";
constexpr std::string_view NO_BINARY = "handoff_none_when_installpath_has_no_binary";
constexpr std::string_view SAME_BINARY = "handoff_none_when_installpath_points_to_same_binary";
constexpr std::string_view FORWARDS = "trampoline_forwards_to_new_binary";
constexpr std::string_view GUARD = "trampoline_guard_breaks_infinite_loop";
constexpr std::string_view DEFERS = "handoff_child_defers_via_sentinel_exit_code";
constexpr std::string_view BYPASS = "handoff_child_env_bypasses_duplicate_guard";
constexpr std::string_view INBOX = "handoff_child_does_not_wipe_inbox";
constexpr std::string_view WRAPPER_DEFERS = "under_wrapper_env_causes_exit_2_and_defer_tag";
constexpr std::string_view CHAIN_ROOT = "chain_root_still_uses_stdio_relay";
constexpr std::size_t CHECK_COUNT = 17;

// What the double prints where the checks quote it.
const std::string HINT = "No online listeners. Pass --all to include offline.\n";
const std::string MARKER = "HANDOFF: trampoline -> kerv.exe\n";
const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

std::string equality(std::int64_t left, std::int64_t right, std::string_view message = {}) {
  std::string text = "assertion `left == right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  return text + "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right);
}

std::string inequality(std::int64_t left, std::int64_t right, std::string_view message) {
  return "assertion `left != right` failed: " + std::string(message) +
         "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right);
}

// One row: a fault of the double and the message of each check that must fail under it.
struct FaultCase {
  std::string fault;  // the KERV_FAULT value; empty for the sound double
  std::map<std::string, std::string, std::less<>> failures;
  // Each `kerv list` leaves a daemon holding its output (see the row).
  bool list_leaves_daemon = false;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& row) {
  return out << (row.fault.empty() ? "no fault" : row.fault);
}

std::map<std::string, std::string, std::less<>> each_list_check(const std::string& message) {
  return {{std::string(MISSING), message},
          {std::string(MALFORMED), message},
          {std::string(NO_PLUGIN), message},
          {std::string(NO_BINARY), message},
          {std::string(SAME_BINARY), message}};
}

std::string list_hint_message(const std::string& stderr_text) {
  return "expected LIST-05 hint in stderr, got: " + stderr_text;
}

std::string forwarding_marker_message(const std::string& stderr_text,
                                      const std::string& stdout_text) {
  return "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" +
         stderr_text + "' stdout='" + stdout_text + "'";
}

std::string forwarding_exit_message(int code) {
  return "exit code " + std::to_string(code) + " unexpected; stderr: " + MARKER +
         "; stdout: anonymous\n";
}

std::string deferral_exit_message(int code, const std::string& stderr_text,
                                  const std::string& stdout_text) {
  return equality(code, 42,
                  "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" +
                      std::to_string(code) + " stderr=" + stderr_text + " stdout=" + stdout_text);
}

std::string bubble_message(const std::string& stderr_text) {
  return "Fix D: stderr must contain 'HANDOFF_BUBBLE:fix-d-defer-test'; got: " + stderr_text;
}

std::string help_banner_message(const std::string& stdout_text, const std::string& stderr_text) {
  return "expected help banner, got stdout='" + stdout_text + "' stderr='" + stderr_text + "'";
}

std::string duplicate_control_message(const std::string& stderr_text) {
  return "control run must emit DUPLICATE (validates guard works); got: " + stderr_text;
}

std::string inbox_exit_message(const std::string& stderr_text) {
  return inequality(
      1, 1, "exit code must not be 1 \u2014 bypass may have failed; stderr: " + stderr_text);
}

std::vector<FaultCase> fault_cases() {
  auto name = [](std::string_view check) { return std::string(check); };
  const std::string trampoline_text = "trampoline: nothing to forward\n" + HINT;
  const std::string marker_text = MARKER + HINT;
  const std::string other_text = "HANDOFF:none pending\n" + HINT;
  const std::string duplicate_inbox = "DUPLICATE: listener inbox-preserve-test is already live\n";
  const std::string duplicate_bypass = "DUPLICATE: listener dup-bypass-test is already live\n";
  const std::string bubble = "HANDOFF_BUBBLE:fix-d-defer-test\n";
  const std::string relay_note =
      "'; that would indicate the handoff-child wrongly spawned its own relay child. Got: ";
  const std::string wrapper_defer = "HANDOFF_DEFER:under-wrap-defer-test\n";

  return {
      {"", {}},

      // Pass-through: the exit code comes first, then what standard error may and must hold.
      {"list_exit_1", each_list_check(equality(1, 0))},
      {"list_forbidden_text_exit_1", each_list_check(equality(1, 0))},
      {"unusable_manifest_exit_1",
       {{name(MALFORMED), equality(1, 0)}, {name(NO_PLUGIN), equality(1, 0)}}},
      {"list_hint_on_stdout", {{name(MISSING), list_hint_message("")}}},
      {"list_hint_misspelt",
       {{name(MISSING),
         list_hint_message("No online listeners. Pass -all to include offline.\n")}}},
      {"list_hint_without_full_stop",
       {{name(MISSING),
         list_hint_message("No online listeners. Pass --all to include offline\n")}}},
      {"list_hint_missing", {{name(MISSING), list_hint_message("")}}},
      {"list_mentions_trampoline",
       {{name(MISSING),
         "no trampoline output expected with missing manifest, got: " + trampoline_text},
        {name(MALFORMED),
         "malformed manifest must not produce trampoline output, got: " + trampoline_text}}},
      {"list_trampoline_marker",
       {{name(MISSING), "no trampoline output expected with missing manifest, got: " + marker_text},
        {name(MALFORMED),
         "malformed manifest must not produce trampoline output, got: " + marker_text},
        {name(NO_PLUGIN),
         "no HANDOFF marker expected with missing qel@mirvox, got: " + marker_text},
        {name(NO_BINARY),
         "no HANDOFF marker expected when installPath has no kerv.exe, got: " + marker_text},
        {name(SAME_BINARY),
         "HANDOFF marker must not appear when target == current_exe, got: " + marker_text}}},
      {"list_other_handoff_text",
       {{name(MISSING), "no HANDOFF marker expected with missing manifest, got: " + other_text},
        {name(MALFORMED), "no HANDOFF marker expected with malformed manifest, got: " + other_text},
        {name(NO_PLUGIN), "no HANDOFF marker expected with missing qel@mirvox, got: " + other_text},
        {name(NO_BINARY),
         "no HANDOFF marker expected when installPath has no kerv.exe, got: " + other_text}}},
      {"own_binary_pending",
       {{name(SAME_BINARY),
         "HANDOFF marker must not appear when target == current_exe, got: " + marker_text}}},
      {"empty_install_dir_pending", {{name(NO_BINARY), equality(1, 0)}}},

      // Forwarding.
      {"trampoline_silent", {{name(FORWARDS), forwarding_marker_message("", "anonymous\n")}}},
      {"trampoline_silent_exit_2",
       {{name(FORWARDS), forwarding_marker_message("", "anonymous\n")}}},
      {"trampoline_marker_misspelt",
       {{name(FORWARDS),
         forwarding_marker_message("HANDOFF: trampoline-> kerv.exe\n", "anonymous\n")}}},
      {"trampoline_marker_capitalised",
       {{name(FORWARDS),
         forwarding_marker_message("HANDOFF: Trampoline -> kerv.exe\n", "anonymous\n")}}},
      {"trampoline_marker_on_stdout",
       {{name(FORWARDS), forwarding_marker_message("", MARKER + "anonymous\n")}}},
      {"trampoline_marker_without_target",
       {{name(FORWARDS),
         "HANDOFF marker should reference binary_b's path; got stderr='HANDOFF: trampoline -> "
         "newer copy\n'"}}},
      {"trampoline_marker_names_directory", {}},
      {"trampoline_marker_split_by_invalid_byte",
       {{name(FORWARDS),
         forwarding_marker_message("HANDOFF: tramp" + REPLACEMENT + "oline -> kerv.exe\n",
                                   "anonymous\n")}}},
      // The system's own failure to hand over: by the way this system replaces a process (an exec;
      // on Windows, which has none, a spawn), and by a spawn.
      {"trampoline_exec_failed",
       {{name(FORWARDS), "trampoline should succeed, stderr: " + MARKER + "trampoline " +
                             std::string(kerv::REPLACE_PROCESS_VERB) +
                             " failed: " + missing_program_message() + "\n"}}},
      {"trampoline_spawn_failed",
       {{name(FORWARDS), "trampoline should succeed, stderr: " + MARKER +
                             "trampoline spawn failed: " + missing_program_message() + "\n"}}},
      {"whoami_exit_1", {}},
      {"whoami_exit_2", {{name(FORWARDS), forwarding_exit_message(2)}}},
      {"whoami_exit_42", {{name(FORWARDS), forwarding_exit_message(42)}}},
      // Killed: no exit code on POSIX systems; on Windows, where every end has one, a fault's.
      {"whoami_killed", {{name(FORWARDS), forwarding_exit_message(fault_kerv::KILLED_RUN_CODE)}}},

      // The guard: ignored, it forwards --help and the deferring polls alike. The forwarded
      // deferring poll waits out its 10 s pulse within the check's 20 s limit, so under Wine
      // this row runs alone (see CMakeLists.txt).
      {"guard_ignored",
       {{name(GUARD), "HANDOFF marker must not appear when guard is set, got stderr: " + MARKER},
        {name(DEFERS), deferral_exit_message(0, MARKER, "PULSE_TRIGGER\n")},
        {name(WRAPPER_DEFERS), equality(0, 2,
                                        "exit code must be 2 for HANDOFF_DEFER; stderr='" + MARKER +
                                            "' stdout='PULSE_TRIGGER\n'")}}},
      {"guard_notice_on_stderr",
       {{name(GUARD),
         "trampoline should be guarded, got stderr: trampoline guarded: not forwarding\n"}}},
      {"guard_notice_capitalised", {}},
      {"guard_notice_on_stdout", {}},
      {"help_exit_1", {{name(GUARD), equality(1, 0)}}},
      {"help_banner_missing", {{name(GUARD), help_banner_message("Usage: kerv <command>\n", "")}}},
      {"help_banner_misspelt",
       {{name(GUARD), help_banner_message("Revuzar Kerv messaging\n", "")}}},
      {"help_banner_split", {{name(GUARD), help_banner_message("Revuzar kerv", " messaging\n")}}},
      {"help_banner_on_stderr", {}},

      // A handoff child with a handoff pending.
      {"bubble_exit_0", {{name(DEFERS), deferral_exit_message(0, bubble, "")}}},
      {"bubble_missing", {{name(DEFERS), bubble_message("")}}},
      {"bubble_without_name", {{name(DEFERS), bubble_message("HANDOFF_BUBBLE:\n")}}},
      {"bubble_lowercase", {{name(DEFERS), bubble_message("handoff_bubble:fix-d-defer-test\n")}}},
      {"bubble_on_stdout", {{name(DEFERS), bubble_message("")}}},
      {"bubble_in_longer_line", {}},
      {"child_relays",
       {{name(DEFERS),
         "Fix D: stderr MUST NOT contain stdio-relay 'HANDOFF:fix-d-defer-test target=" +
             relay_note + "HANDOFF:fix-d-defer-test target=kerv.exe\n" + bubble}}},
      {"child_trampoline_marker", {}},
      // Killed at the 20 s limit: exit code 1 and the output written until then.
      {"child_never_ends", {{name(DEFERS), deferral_exit_message(1, bubble, "")}}},

      // The duplicate guard and the inbox.
      {"duplicate_guard_off", {{name(BYPASS), duplicate_control_message("")}}},
      {"duplicate_exit_0",
       {{name(BYPASS), equality(0, 1, "control run must exit 1 on DUPLICATE")}}},
      {"duplicate_marker_misspelt",
       {{name(BYPASS),
         duplicate_control_message("Duplicate: listener dup-bypass-test is already live\n")}}},
      {"duplicate_not_bypassed",
       {{name(BYPASS),
         "with KERV_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + duplicate_bypass},
        {name(INBOX), inbox_exit_message(duplicate_inbox)}}},
      {"bypassed_child_exits_1",
       {{name(BYPASS),
         inequality(1, 1, "with bypass, exit must not be 1 (DUPLICATE); got code=1 stderr=")},
        {name(INBOX), inbox_exit_message("")}}},
      {"bypassed_child_exits_42", {}},
      {"bypassed_child_killed", {}},
      {"inbox_emptied",
       {{name(INBOX), "inbox/foo.msg must survive handoff child spawn (no --setup in argv)"}}},
      {"inbox_bar_removed",
       {{name(INBOX), "inbox/bar.msg must survive handoff child spawn (no --setup in argv)"}}},
      {"inbox_rewritten", {}},

      // Under a wrapper.
      {"wrapper_defers_like_child",
       {{name(WRAPPER_DEFERS), equality(42, 2,
                                        "exit code must be 2 for HANDOFF_DEFER; "
                                        "stderr='HANDOFF_BUBBLE:under-wrap-defer-test\n' "
                                        "stdout=''")}}},
      {"wrapper_defer_without_name",
       {{name(WRAPPER_DEFERS),
         "stderr must contain 'HANDOFF_DEFER:under-wrap-defer-test'; got: HANDOFF_DEFER:\n"}}},
      {"wrapper_defer_in_longer_line", {}},
      {"wrapper_relays",
       {{name(WRAPPER_DEFERS),
         "stderr must NOT contain stdio-relay 'HANDOFF:under-wrap-defer-test target='; got: "
         "HANDOFF:under-wrap-defer-test target=kerv.exe\n" +
             wrapper_defer}}},
      {"wrapper_defer_marker_without_handoff",
       {{name(WRAPPER_POLLS),
         "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: "
         "HANDOFF_DEFER:under-wrap-no-handoff-test\n"}}},
      {"wrapper_pulse_exit_1",
       {{name(WRAPPER_POLLS),
         equality(1, 0,
                  "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='' "
                  "stdout='PULSE_TRIGGER\n'")}}},
      {"pulse_on_stderr", {{name(WRAPPER_POLLS), "stdout must contain PULSE_TRIGGER; got: "}}},

      // What a sound runner copes with: every check passes.
      {"invalid_utf8_around_markers", {}},
      {"flood_stderr", {}},
      {"flood_stdout", {}},
      {"late_grandchild_marker", {}},
      // Each run of `list` leaves a daemon holding both streams for two minutes: the checks are
      // judged on what the tool printed before it exited, and their output names the leak. (On
      // Windows the daemon stays in the tool run's job, which the check program's runner ends.)
      {"list_leaves_daemon", {}, true},
  };
}

}  // namespace

ProgramReport parse_report(const std::string& json_lines) {
  ProgramReport report;
  std::istringstream lines(json_lines);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const std::string type = event.value("type", "");
    const std::string kind = event.value("event", "");
    if (type == "suite" && kind == "started") report.kerv = event.value("kerv", "");
    if (type == "suite" && kind != "started") report.summary = event;
    if (type != "test" || kind == "started" || kind == "timeout") continue;
    const std::string name = event.value("name", "");
    const auto [where, fresh] = report.checks.try_emplace(
        name, CheckReport{kind, event.value("message", ""), event.value("stdout", "")});
    if (!fresh) report.duplicates.push_back(name);
  }
  return report;
}

std::string abbreviated(const std::string& text) {
  constexpr std::size_t LIMIT = 4096;
  if (text.size() <= LIMIT) return text;
  return text.substr(0, LIMIT) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Every fixture of a run is made in a temporary directory of its own, so what the run leaves
// behind is easy to see.
std::optional<support::TempDir> make_tmpdir() {
  std::error_code error;
  auto tmpdir = support::TempDir::create(error);
  EXPECT_TRUE(tmpdir.has_value()) << "cannot make a temporary directory: " << error.message();
  return tmpdir;
}

void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result, bool show_output) {
  support::CliCommand command{CHECKS_PATH};
  command.args({"--kerv", support::CLI_EXE_PATH});
  for (const std::string& variable : temp_directory_variables()) {
    command.env(variable, base::path_text(tmpdir));
  }
  if (!fault.empty()) command.env("KERV_FAULT", fault);
  // The checks mostly wait on the tool, so all of them run at once.
  command.args({"--format", "json", "--test-threads", "17", "--junit-path"});
  command.arg(base::path_text(junit_file));
  if (show_output) command.arg("--show-output");
  // A safety net only: a sound run ends well within it.
  command.timeout(std::chrono::minutes(3));
  support::RunOutput output = command.output();
  ASSERT_TRUE(output) << "cannot run " << CHECKS_PATH << ": " << output.error.message();
  result = std::move(*output.result);
  ASSERT_FALSE(result.timed_out) << "the check program did not end; stderr: "
                                 << abbreviated(result.stderr_bytes);
}

void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file) {
  EXPECT_EQ(report_consumers::libtest_json_faults(result.stdout_bytes), std::vector<std::string>{})
      << abbreviated(result.stdout_bytes);
  if (report_consumers::can_run_build_machine_programs()) {
    EXPECT_EQ(report_consumers::junit_schema_fault(junit_file), "");
  } else {
    // The schema is applied to this platform's reports by a test on the build machine; here the
    // report must at least have been written whole.
    std::ifstream in(junit_file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("</testsuites>"), std::string::npos) << junit_file << ":\n"
                                                             << abbreviated(text);
  }
}

void expect_nothing_left_behind(const fs::path& tmpdir) {
  std::error_code error;
  std::vector<std::string> left_files;
  for (const auto& entry : fs::directory_iterator(tmpdir, error)) {
    left_files.push_back(base::path_text(entry.path().filename()));
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(left_files.empty()) << "left in the run's temporary directory: "
                                  << ::testing::PrintToString(left_files);
  if (const auto left_processes = processes_left_behind(tmpdir)) {
    EXPECT_TRUE(left_processes->empty())
        << "still running: " << ::testing::PrintToString(*left_processes);
  }
}

namespace {

std::string row_name(const FaultCase& row) {
  return row.fault.empty() ? std::string("no_fault") : row.fault;
}

// Ends the daemons of a run, whatever the test's outcome.
class DaemonReaper {
 public:
  explicit DaemonReaper(fs::path tmpdir) : tmpdir_(std::move(tmpdir)) {}
  DaemonReaper(const DaemonReaper&) = delete;
  DaemonReaper& operator=(const DaemonReaper&) = delete;
  ~DaemonReaper() { end_daemons(tmpdir_); }

 private:
  fs::path tmpdir_;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, FailsExactlyTheChecksThatCatchIt) {
  const FaultCase& row = GetParam();
  const auto run_tmpdir = make_tmpdir();
  const auto reports = make_tmpdir();
  ASSERT_TRUE(run_tmpdir.has_value() && reports.has_value());
  const fs::path tmpdir = run_tmpdir->path();
  const fs::path junit_file = reports->path() / "report.xml";
  std::optional<DaemonReaper> reaper;
  if (row.list_leaves_daemon) reaper.emplace(tmpdir);
  support::RunResult result;
  ASSERT_NO_FATAL_FAILURE(
      run_faulty_checks(tmpdir, junit_file, row.fault, result, row.list_leaves_daemon));
  expect_readable_reports(result, junit_file);

  const ProgramReport report = parse_report(result.stdout_bytes);
  EXPECT_EQ(report.kerv, support::CLI_EXE_PATH);
  EXPECT_TRUE(report.duplicates.empty()) << "checks reported twice: " << report.duplicates.size();
  EXPECT_EQ(report.checks.size(), CHECK_COUNT) << abbreviated(result.stdout_bytes);
  for (const auto& [check, message] : row.failures) {
    EXPECT_TRUE(report.checks.contains(check)) << "no report of " << check;
  }
  for (const auto& [check, got] : report.checks) {
    SCOPED_TRACE(check);
    const auto failure = row.failures.find(check);
    if (failure != row.failures.end()) {
      EXPECT_EQ(got.event, "failed") << abbreviated(got.output);
      EXPECT_TRUE(got.message == failure->second) << "message:\n"
                                                  << abbreviated(got.message) << "\nexpected:\n"
                                                  << failure->second << "\noutput:\n"
                                                  << abbreviated(got.output);
    } else if (check == CHAIN_ROOT) {
      EXPECT_EQ(got.event, "ignored");
    } else {
      EXPECT_EQ(got.event, "ok") << abbreviated(got.message) << '\n' << abbreviated(got.output);
    }
  }

  const auto failed = static_cast<std::int64_t>(row.failures.size());
  EXPECT_EQ(result.code, failed == 0 ? 0 : FAILED_STATUS);
  ASSERT_TRUE(report.summary.has_value()) << "no summary line";
  EXPECT_EQ(report.summary->value("passed", -1), 16 - failed);
  EXPECT_EQ(report.summary->value("failed", -1), failed);
  EXPECT_EQ(report.summary->value("ignored", -1), 1);

  if (row.list_leaves_daemon) {
    if (DAEMONS_OUTLIVE_THE_RUN) {
      EXPECT_GT(daemons_left_behind(tmpdir), 0u) << "the double left no daemon";
    }
    // The daemons hold the streams for two minutes; a run that waited for them takes as long.
    EXPECT_LT(result.elapsed, std::chrono::seconds(60));
    for (const auto& [check, message] : each_list_check("")) {
      const auto got = report.checks.find(check);
      ASSERT_NE(got, report.checks.end()) << check;
      EXPECT_NE(got->second.output.find("\n  LEAK: "), std::string::npos)
          << check << ":\n"
          << abbreviated(got->second.output);
    }
    reaper.reset();
  }
  expect_nothing_left_behind(tmpdir);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param_info) {
                           return row_name(param_info.param);
                         });

}  // namespace
}  // namespace fault_test
