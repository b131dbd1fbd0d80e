// Runs the whole check program against the kerv double once per fault and requires that exactly the
// checks meant to catch that fault fail, each with its exact message, that every other check
// passes, that a reader of libtest's json and the JUnit schema accept both reports of the run, and
// that nothing of the run (fixture directory or process) is left behind. The program is the one
// built against the real kerv, given the double by --kerv: between them the faults fail every
// check that launches kerv, so the option reaches each of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "report_consumers.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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
constexpr std::string_view WRAPPER_POLLS = "under_wrapper_env_without_handoff_polls_normally";
constexpr std::string_view CHAIN_ROOT = "chain_root_still_uses_stdio_relay";
constexpr std::size_t CHECK_COUNT = 17;

// Appends the check program built against the real kerv and its option naming the double.
void add_checks_against_double(support::CliCommand& command) {
  command.args({CHECKS_PATH, "--kerv", support::CLI_EXE_PATH});
}
constexpr int FAILED_STATUS = 101;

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
      {"trampoline_exec_failed",
       {{name(FORWARDS), "trampoline should succeed, stderr: " + MARKER +
                             "trampoline exec failed: No such file or directory\n"}}},
      {"trampoline_spawn_failed",
       {{name(FORWARDS), "trampoline should succeed, stderr: " + MARKER +
                             "trampoline spawn failed: No such file or directory\n"}}},
      {"whoami_exit_1", {}},
      {"whoami_exit_2", {{name(FORWARDS), forwarding_exit_message(2)}}},
      {"whoami_exit_42", {{name(FORWARDS), forwarding_exit_message(42)}}},
      {"whoami_killed", {{name(FORWARDS), forwarding_exit_message(-1)}}},

      // The guard: ignored, it forwards --help and the deferring polls alike.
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
      // judged on what the tool printed before it exited, and their output names the leak.
      {"list_leaves_daemon", {}, true},
  };
}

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

// Long texts (a flooded stream in a message) are cut in the diagnostics, not in the comparison.
std::string abbreviated(const std::string& text) {
  constexpr std::size_t LIMIT = 4096;
  if (text.size() <= LIMIT) return text;
  return text.substr(0, LIMIT) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Processes still running with this run's TMPDIR in their environment: the double, its copies and
// anything they started.
std::vector<pid_t> processes_of_run(const fs::path& tmpdir) {
  const std::string wanted = "TMPDIR=" + tmpdir.string();
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environ{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::istringstream variables(environ);
    for (std::string variable; std::getline(variables, variable, '\0');) {
      if (variable != wanted) continue;
      found.push_back(std::stoi(pid));
      break;
    }
  }
  return found;
}

std::vector<std::string> processes_left_behind(const fs::path& tmpdir) {
  std::vector<std::string> found;
  for (const pid_t pid : processes_of_run(tmpdir)) {
    std::error_code ignored;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    found.push_back("pid " + std::to_string(pid) + " " + exe.string());
  }
  return found;
}

// The process state letter from /proc (R, S, T, Z, ...), or '?' once it is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

// Every fixture of a run is made in a private TMPDIR, so what the run leaves behind is easy to see.
std::optional<support::TempDir> make_tmpdir() {
  std::error_code error;
  auto tmpdir = support::TempDir::create(error);
  EXPECT_TRUE(tmpdir.has_value()) << "cannot make a temporary directory: " << error.message();
  return tmpdir;
}

// Runs the whole check program against the double with the given fault (none when empty),
// reporting in json on standard output and in JUnit to `junit_file`.
void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result, bool show_output = false) {
  support::CliCommand command{CHECKS_PATH};
  command.args({"--kerv", support::CLI_EXE_PATH});
  // The checks mostly wait on the tool, so all of them run at once.
  command.args({"--format", "json", "--test-threads", "17", "--junit-path"});
  command.arg(junit_file.string());
  if (show_output) command.arg("--show-output");
  command.env("TMPDIR", tmpdir.string());
  if (!fault.empty()) command.env("KERV_FAULT", fault);
  // A safety net only: a sound run ends well within it.
  command.timeout(std::chrono::minutes(3));
  support::RunOutput output = command.output();
  ASSERT_TRUE(output) << "cannot run " << CHECKS_PATH << ": " << output.error.message();
  result = std::move(*output.result);
  ASSERT_FALSE(result.timed_out) << "the check program did not end; stderr: "
                                 << abbreviated(result.stderr_bytes);
}

// The daemons a run's tools left: processes of this run that lead a session of their own.
std::vector<pid_t> daemons_left_behind(const fs::path& tmpdir) {
  std::vector<pid_t> found = processes_of_run(tmpdir);
  std::erase_if(found, [](pid_t pid) { return ::getsid(pid) != pid; });
  return found;
}

// Ends the daemons of a run, whatever the test's outcome, and waits until they are gone.
struct DaemonReaper {
  fs::path tmpdir;
  ~DaemonReaper() {
    for (int attempt = 0; attempt < 500; ++attempt) {
      const auto daemons = daemons_left_behind(tmpdir);
      if (daemons.empty()) return;
      for (pid_t pid : daemons) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// Both reports of the run are read correctly by their consumers.
void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file) {
  EXPECT_EQ(report_consumers::libtest_json_faults(result.stdout_bytes), std::vector<std::string>{})
      << abbreviated(result.stdout_bytes);
  EXPECT_EQ(report_consumers::junit_schema_fault(junit_file), "");
}

// No fixture directory and no process of the run remains.
void expect_nothing_left_behind(const fs::path& tmpdir) {
  std::error_code error;
  std::vector<std::string> left_files;
  for (const auto& entry : fs::directory_iterator(tmpdir, error)) {
    left_files.push_back(entry.path().filename().string());
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(left_files.empty()) << "left in TMPDIR: " << ::testing::PrintToString(left_files);
  const auto left_processes = processes_left_behind(tmpdir);
  EXPECT_TRUE(left_processes.empty())
      << "still running: " << ::testing::PrintToString(left_processes);
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, FailsExactlyTheChecksThatCatchIt) {
  const FaultCase& row = GetParam();
  const auto tmpdir = make_tmpdir();
  const auto reports = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
  const fs::path junit_file = reports->path() / "report.xml";
  support::RunResult result;
  std::optional<DaemonReaper> reaper;
  if (row.list_leaves_daemon) reaper.emplace(DaemonReaper{tmpdir->path()});
  ASSERT_NO_FATAL_FAILURE(
      run_faulty_checks(tmpdir->path(), junit_file, row.fault, result, row.list_leaves_daemon));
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
    EXPECT_FALSE(daemons_left_behind(tmpdir->path()).empty()) << "the double left no daemon";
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
  expect_nothing_left_behind(tmpdir->path());
}

// Ctrl-C in the middle of a run: every tool run in flight is ended, each check still running fails
// with "interrupted", the summary is printed all the same, and nothing is left behind.
TEST(InterruptTest, EndsEveryRunInFlightAndLeavesNothingBehind) {
  const auto tmpdir = make_tmpdir();
  const auto reports = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
  const fs::path junit_file = reports->path() / "report.xml";
  support::RunResult result;
  // Every poll hangs; the wrapper check's poll sends the check program SIGINT.
  ASSERT_NO_FATAL_FAILURE(
      run_faulty_checks(tmpdir->path(), junit_file, "interrupt_mid_run", result));
  // Ended by the signal after its clean-up, as an uninterrupted program would have been.
  EXPECT_EQ(result.signal, std::optional(SIGINT)) << "exit code " << result.code;
  expect_readable_reports(result, junit_file);

  const ProgramReport report = parse_report(result.stdout_bytes);
  EXPECT_TRUE(report.summary.has_value()) << "no summary line";
  const auto sender = report.checks.find(WRAPPER_POLLS);
  ASSERT_NE(sender, report.checks.end()) << abbreviated(result.stdout_bytes);
  EXPECT_EQ(sender->second.event, "failed");
  EXPECT_EQ(sender->second.message, "interrupted");
  for (const auto& [check, got] : report.checks) {
    SCOPED_TRACE(check);
    // A check either ended before the interrupt, as it would have anyway, or by it.
    if (got.event == "failed") {
      EXPECT_EQ(got.message, "interrupted");
    } else {
      EXPECT_TRUE(got.event == "ok" || got.event == "ignored") << got.event;
    }
  }
  expect_nothing_left_behind(tmpdir->path());
}

// The check program started by the test itself, in a process group of its own, so that the test
// can signal it and see it stop; its report goes to a file. Killed and reaped if left running.
class StartedProgram {
 public:
  StartedProgram(const fs::path& tmpdir, const fs::path& report, const std::string& fault,
                 std::vector<std::string> args) {
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("TMPDIR=") && !text.starts_with("KERV_FAULT=")) {
        env_texts.emplace_back(text);
      }
    }
    env_texts.push_back("TMPDIR=" + tmpdir.string());
    env_texts.push_back("KERV_FAULT=" + fault);
    args.insert(args.begin(), {CHECKS_PATH, "--kerv", std::string(support::CLI_EXE_PATH)});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string report_path = report.string();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    const int error =
        ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = -1;
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }

  // Waits for the program to stop (WUNTRACED) or end; its wait status, or none after `limit`.
  // With `repeat`, sends that signal every 10 ms meanwhile.
  std::optional<int> wait(std::chrono::seconds limit, bool stopped, int repeat = 0) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG | (stopped ? WUNTRACED : 0));
      if (got == pid_) {
        ended_ = !WIFSTOPPED(status);
        return status;
      }
      if (repeat != 0) ::kill(pid_, repeat);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFSTOPPED(status)) return "stopped by signal " + std::to_string(WSTOPSIG(status));
  return "status " + std::to_string(status);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until the run has a tool process in flight (any process of it but the program itself).
bool wait_for_tool_runs(const fs::path& tmpdir, pid_t program) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    const auto processes = processes_of_run(tmpdir);
    if (std::any_of(processes.begin(), processes.end(),
                    [program](pid_t pid) { return pid != program; })) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A signal that ends the run (Ctrl-C, kill, the terminal closing), sent again and again while the
// program cleans up: the runs in flight end, the fixtures go, the summary is printed, and the
// program ends by that same signal, as a shell loop that started it needs to see.
TEST(InterruptTest, EachEndingSignalCleansUpReportsAndEndsByThatSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto tmpdir = make_tmpdir();
    const auto reports = make_tmpdir();
    ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
    const fs::path report_file = reports->path() / "report.json";
    std::optional<int> status;
    {
      StartedProgram program(tmpdir->path(), report_file, "polls_hang",
                             {"--format", "json", "--test-threads", "17"});
      ASSERT_GT(program.pid(), 0);
      ASSERT_TRUE(wait_for_tool_runs(tmpdir->path(), program.pid()));
      status = program.wait(std::chrono::seconds(60), false, signal);
    }
    ASSERT_TRUE(status.has_value()) << "the check program did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << describe_status(*status);

    const ProgramReport report = parse_report(read_text(report_file));
    EXPECT_TRUE(report.summary.has_value()) << "no summary line";
    for (const auto& [check, got] : report.checks) {
      SCOPED_TRACE(check);
      if (got.event == "failed") {
        EXPECT_EQ(got.message, "interrupted");
      }
    }
    expect_nothing_left_behind(tmpdir->path());
  }
}

// Ctrl-Z with a time limit per check: the runs in flight stop with the program, and the time it
// spends stopped counts against no limit, so once continued every check passes as it would have.
TEST(JobControlTest, StoppingTheProgramStopsItsRunsAndTheirTimeLimits) {
  const auto tmpdir = make_tmpdir();
  const auto reports = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
  const fs::path report_file = reports->path() / "report.json";
  constexpr int LIMIT_SECONDS = 6;
  std::optional<int> status;
  {
    StartedProgram program(tmpdir->path(), report_file, "slow_start",
                           {"--format", "json", "--test-threads", "17", "--check-timeout",
                            std::to_string(LIMIT_SECONDS)});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(wait_for_tool_runs(tmpdir->path(), program.pid()));
    ASSERT_EQ(::kill(program.pid(), SIGTSTP), 0);
    const auto stopped = program.wait(std::chrono::seconds(30), true);
    ASSERT_TRUE(stopped.has_value()) << "the check program did not stop";
    ASSERT_TRUE(WIFSTOPPED(*stopped)) << describe_status(*stopped);

    // Stopped longer than the limit: had the runs or the limits gone on, checks would fail.
    const auto resume_at =
        std::chrono::steady_clock::now() + std::chrono::seconds(LIMIT_SECONDS + 2);
    std::size_t stopped_runs = 0;
    while (std::chrono::steady_clock::now() < resume_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stopped_runs = 0;
      for (const pid_t pid : processes_of_run(tmpdir->path())) {
        const char state = process_state(pid);
        EXPECT_TRUE(state == 'T' || state == 'Z' || state == '?')
            << "pid " << pid << " in state " << state << " while the program is stopped";
        if (state == 'T' && pid != program.pid()) ++stopped_runs;
      }
    }
    EXPECT_GT(stopped_runs, 0u) << "no run was in flight at the stop";
    ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
    status = program.wait(std::chrono::seconds(120), false);
  }
  ASSERT_TRUE(status.has_value()) << "the check program did not end";
  const ProgramReport report = parse_report(read_text(report_file));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << describe_status(*status) << '\n'
      << abbreviated(read_text(report_file));
  ASSERT_TRUE(report.summary.has_value()) << "no summary line";
  EXPECT_EQ(report.summary->value("passed", -1), 16);
  EXPECT_EQ(report.summary->value("failed", -1), 0);
  expect_nothing_left_behind(tmpdir->path());
}

// A report that cannot be written ends the run with 101 and says why, in every format, as standard
// output on a full disk shows.
TEST(UnwritableReportTest, EndsWithFailureAndTheErrorOnStderr) {
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    for (const char* mode : {"is_same_file", "--list"}) {
      SCOPED_TRACE(std::string(format) + " " + mode);
      support::CliCommand command{"/bin/sh"};
      command.args({"-c", "exec \"$0\" \"$@\" >/dev/full"});
      add_checks_against_double(command);
      command.args({"--format", format, mode});
      command.timeout(std::chrono::minutes(1));
      const support::RunOutput output = command.output();
      ASSERT_TRUE(output) << output.error.message();
      EXPECT_EQ(output.result->code, FAILED_STATUS);
      EXPECT_EQ(output.result->stderr_bytes,
                "error: cannot write the report: No space left on device\n");
    }
  }
}

// A reader that stops reading (`| head -n 1`) mid-run: the run cleans up, then ends with 101 and
// the error, instead of being killed with its fixtures left behind.
TEST(UnwritableReportTest, ClosedPipeEndsTheRunCleanly) {
  const auto tmpdir = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value());
  support::CliCommand command{"/bin/bash"};
  command.args({"-c", "set -o pipefail; \"$0\" \"$@\" | head -n 1 >/dev/null"});
  add_checks_against_double(command);
  command.args({"--format", "json"});
  command.env("TMPDIR", tmpdir->path().string());
  command.timeout(std::chrono::minutes(1));
  const support::RunOutput output = command.output();
  ASSERT_TRUE(output) << output.error.message();
  EXPECT_EQ(output.result->code, FAILED_STATUS);
  EXPECT_EQ(output.result->stderr_bytes, "error: cannot write the report: Broken pipe\n");
  expect_nothing_left_behind(tmpdir->path());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param_info) {
                           return param_info.param.fault.empty() ? std::string("no_fault")
                                                                 : param_info.param.fault;
                         });

}  // namespace
