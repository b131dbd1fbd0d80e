// The fault table. Each row names a fault of the faulty kerv and the message of each check that
// must fail under it; every other check must pass. A row names its fault by the list's own name, so
// that a fault without a row, or a row without a fault, fails at build or test time. The same table
// runs on every platform: where a fault takes another form on a platform, the double commits it in
// that form and the row expects what that platform's form gives.

#include "selftest/table.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/replace_process.h"
#include "base/text.h"
#include "checks/registry.h"
#include "faulty_kerv/faults.h"
#include "faulty_kerv/handover_failure.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "selftest/contract_rows.h"
#include "selftest/contract_rows_forwarding.h"
#include "selftest/platform.h"
#include "selftest/row_hook.h"
#include "support/fixtures.h"

namespace selftest {
namespace {

namespace texts = faulty_kerv::texts;

// The checks that launch the tool; the library checks pass under every fault.
constexpr std::string_view MISSING = "handoff_none_when_manifest_missing_passes_through";
// Fails together with NO_PLUGIN under unusable_manifest_exit_1, where the other three checks that
// run `list` still pass.
constexpr std::string_view MALFORMED = "handoff_none_when_manifest_malformed_passes_through";
constexpr std::string_view NO_PLUGIN = "handoff_none_when_qel_mirvox_missing";
// Under empty_install_dir_pending this check alone fails, and by its exit code, not by the text
// printed.
constexpr std::string_view NO_BINARY = "handoff_none_when_installpath_has_no_binary";
// Looks for the trampoline marker only: it fails under list_trampoline_marker but passes under
// list_other_handoff_text, whose line also begins with HANDOFF.
constexpr std::string_view SAME_BINARY = "handoff_none_when_installpath_points_to_same_binary";
// Judges the marker before the exit code, so trampoline_silent_exit_2 expects the same message as
// trampoline_silent. Exit code 1 from the forwarded command is accepted (whoami_exit_1), while 2
// and 42 are not.
constexpr std::string_view FORWARDS = "trampoline_forwards_to_new_binary";
// Reads the guard notice on standard error and in lower case only, so the capitalised notice and
// the one on standard output leave it passing. The help banner may come on either stream, but
// whole.
constexpr std::string_view GUARD = "trampoline_guard_breaks_infinite_loop";
// Asks for exit code 42 first, then for the bubble text, then for the absence of a relay line. The
// bubble may stand inside a longer line.
constexpr std::string_view DEFERS = "handoff_child_defers_via_sentinel_exit_code";
// Makes two runs: a control that must print DUPLICATE and exit 1, then one with
// KERV_HANDOFF_CHILD=1 that must do neither. Exit code 42 or a killed process still passes the
// second.
constexpr std::string_view BYPASS = "handoff_child_env_bypasses_duplicate_guard";
// Rejects exit code 1 alone, then looks for foo.msg before bar.msg. So inbox_emptied expects only
// the message about foo.msg, and inbox_rewritten passes, since changed contents are not noticed.
constexpr std::string_view INBOX = "handoff_child_does_not_wipe_inbox";
constexpr std::string_view WRAPPER_POLLS = "under_wrapper_env_without_handoff_polls_normally";
// Expects 2 where DEFERS expects 42, which is how wrapper_defers_like_child is caught.
constexpr std::string_view WRAPPER_DEFERS = "under_wrapper_env_causes_exit_2_and_defer_tag";

// What the double prints where the checks quote it, as lines.
std::string line(std::string_view text) { return std::string(text) + "\n"; }
const std::string HINT = line(texts::LIST_HINT);
const std::string MARKER = texts::marker_line();
const std::string ANONYMOUS = line(texts::ANONYMOUS);
const std::string PULSE = line(texts::PULSE);
const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The double's stdio-relay marker for a listener.
std::string relay_line(std::string_view listener) {
  return "HANDOFF:" + std::string(listener) + line(texts::RELAY_AFTER_NAME);
}

// The double's marker in one of its forms, before its target's name.
std::string marker_as(std::string_view form) {
  return std::string(form) + std::string(texts::TARGET) + "\n";
}

// A handover that failed as the double says it: the verb, and the system's reason for a program
// that is not there.
std::string handover_failed(std::string_view verb) {
  return faulty_kerv::handover_failure(verb, missing_program_message()) + "\n";
}

// Words a failure as Rust's assert_eq! does. equality(1, 0) gives three lines: the assertion, then
// "  left: 1", then " right: 0", the last indented by one space so that the colons line up.
// Without a message the colon after "failed" is left out too. The actual value comes first and the
// expected one second.
std::string equality(std::int64_t left, std::int64_t right, std::string_view message = {}) {
  std::string text = "assertion `left == right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  return text + "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right);
}

// Such an assertion fails only when both sides are equal, so callers pass the same number twice.
std::string inequality(std::int64_t left, std::int64_t right, std::string_view message) {
  return "assertion `left != right` failed: " + std::string(message) +
         "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right);
}

Failures each_list_check(const std::string& message) {
  Failures failures;
  for (const std::string_view check : checks::checks_running(checks::ToolRun::list)) {
    failures.emplace(check, message);
  }
  return failures;
}

// Used with MISSING only: the other checks that run `list` do not ask for the hint. The text is
// what standard error held, so it is empty both when the hint is missing and when it went to
// standard output.
std::string list_hint_message(const std::string& stderr_text) {
  return "expected LIST-05 hint in stderr, got: " + stderr_text;
}

// Takes standard error first. Both parameters are strings, so swapped arguments compile and merely
// expect the wrong message. For trampoline_marker_on_stdout the first is empty and the second
// holds the marker followed by "anonymous".
std::string forwarding_marker_message(const std::string& stderr_text,
                                      const std::string& stdout_text) {
  return "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" +
         stderr_text + "' stdout='" + stdout_text + "'";
}

// A check's run that the double ended as killed, or by a crash of its own: a crash, whatever the
// check wants of its exit.
std::string killed_message(std::string_view failure_message) {
  return support::crash_message(failure_message, support::crash_end(faulty_kerv::KILLED_BY));
}
std::string crashed_message(std::string_view failure_message) {
  return support::crash_message(failure_message, support::crash_end(faulty_kerv::CRASHED_BY));
}

std::string forwarding_exit_message(int code) {
  return "exit code " + std::to_string(code) + " unexpected; stderr: " + MARKER +
         "; stdout: " + ANONYMOUS;
}

// The code appears twice, as the left value and after "got code=". For child_never_ends it is 1,
// the code run_process gives a run ended by its time limit, where a process killed by another
// signal would have -1 on POSIX systems.
std::string deferral_exit_message(int code, const std::string& stderr_text,
                                  const std::string& stdout_text) {
  return equality(code, 42,
                  "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" +
                      std::to_string(code) + " stderr=" + stderr_text + " stdout=" + stdout_text);
}

// Reached only when the exit code was 42, so the rows using it break the text alone. The
// comparison minds case: handoff_bubble does not count.
std::string bubble_message(const std::string& stderr_text) {
  return "Fix D: stderr must contain 'HANDOFF_BUBBLE:fix-d-defer-test'; got: " + stderr_text;
}

// Takes standard output first, the reverse of forwarding_marker_message. In help_banner_split each
// stream holds one half of the banner, and neither half is enough.
std::string help_banner_message(const std::string& stdout_text, const std::string& stderr_text) {
  return "expected help banner, got stdout='" + stdout_text + "' stderr='" + stderr_text + "'";
}

// Concerns the control run, before any bypass is tried. "Duplicate:" in place of "DUPLICATE:" is
// enough to bring it about.
std::string duplicate_control_message(const std::string& stderr_text) {
  return "control run must emit DUPLICATE (validates guard works); got: " + stderr_text;
}

std::string inbox_exit_message(const std::string& stderr_text) {
  // Both values are 1, the one code the check rejects. The dash is written as an escape so that
  // the source stays plain ASCII, and it is part of the text that must match exactly.
  return inequality(
      1, 1, "exit code must not be 1 \u2014 bypass may have failed; stderr: " + stderr_text);
}

using faulty_kerv::Fault;

std::vector<Row> make_table() {
  auto name = [](std::string_view check) { return std::string(check); };
  const std::string trampoline_text = line(texts::LIST_MENTIONS_TRAMPOLINE) + HINT;
  const std::string marker_text = MARKER + HINT;
  const std::string other_text = line(texts::LIST_OTHER_HANDOFF_TEXT) + HINT;
  const auto duplicate = [](std::string_view before, std::string_view listener) {
    return std::string(before) + std::string(listener) + line(texts::DUPLICATE_AFTER);
  };
  const std::string duplicate_inbox = duplicate(texts::DUPLICATE_BEFORE, "inbox-preserve-test");
  const std::string duplicate_bypass = duplicate(texts::DUPLICATE_BEFORE, "dup-bypass-test");
  const std::string bubble = std::string(texts::BUBBLE) + "fix-d-defer-test\n";
  const std::string relay_note =
      "'; that would indicate the handoff-child wrongly spawned its own relay child. Got: ";
  const std::string wrapper_defer = std::string(texts::DEFER) + "under-wrap-defer-test\n";

  return {
      {.failures = {}, .own_name = "no_fault"},
      // The contract checks too, beside the checks: the sound double passes every one.
      {.failures = {}, .own_name = "no_fault_thorough", .thorough = true},

      // Pass-through: the exit code comes first, then what standard error may and must hold.
      {Fault::list_exit_1, each_list_check(equality(1, 0))},
      {Fault::list_forbidden_text_exit_1, each_list_check(equality(1, 0))},
      {Fault::unusable_manifest_exit_1,
       {{name(MALFORMED), equality(1, 0)}, {name(NO_PLUGIN), equality(1, 0)}}},
      {Fault::list_hint_on_stdout, {{name(MISSING), list_hint_message("")}}},
      {Fault::list_hint_misspelt,
       {{name(MISSING), list_hint_message(line(texts::LIST_HINT_MISSPELT))}}},
      {Fault::list_hint_without_full_stop,
       {{name(MISSING),
         list_hint_message(line(texts::LIST_HINT.substr(0, texts::LIST_HINT.size() - 1)))}}},
      {Fault::list_hint_missing, {{name(MISSING), list_hint_message("")}}},
      {Fault::list_mentions_trampoline,
       {{name(MISSING),
         "no trampoline output expected with missing manifest, got: " + trampoline_text},
        {name(MALFORMED),
         "malformed manifest must not produce trampoline output, got: " + trampoline_text}}},
      {Fault::list_trampoline_marker,
       {{name(MISSING), "no trampoline output expected with missing manifest, got: " + marker_text},
        {name(MALFORMED),
         "malformed manifest must not produce trampoline output, got: " + marker_text},
        {name(NO_PLUGIN),
         "no HANDOFF marker expected with missing qel@mirvox, got: " + marker_text},
        {name(NO_BINARY),
         "no HANDOFF marker expected when installPath has no kerv.exe, got: " + marker_text},
        {name(SAME_BINARY),
         "HANDOFF marker must not appear when target == current_exe, got: " + marker_text}}},
      {Fault::list_other_handoff_text,
       {{name(MISSING), "no HANDOFF marker expected with missing manifest, got: " + other_text},
        {name(MALFORMED), "no HANDOFF marker expected with malformed manifest, got: " + other_text},
        {name(NO_PLUGIN), "no HANDOFF marker expected with missing qel@mirvox, got: " + other_text},
        {name(NO_BINARY),
         "no HANDOFF marker expected when installPath has no kerv.exe, got: " + other_text}}},
      {Fault::own_binary_pending,
       {{name(SAME_BINARY),
         "HANDOFF marker must not appear when target == current_exe, got: " + marker_text}}},
      {Fault::empty_install_dir_pending, {{name(NO_BINARY), equality(1, 0)}}},

      // Forwarding.
      {Fault::trampoline_silent, {{name(FORWARDS), forwarding_marker_message("", ANONYMOUS)}}},
      {Fault::trampoline_silent_exit_2,
       {{name(FORWARDS), forwarding_marker_message("", ANONYMOUS)}}},
      {Fault::trampoline_marker_misspelt,
       {{name(FORWARDS), forwarding_marker_message(marker_as(texts::MARKER_MISSPELT), ANONYMOUS)}}},
      {Fault::trampoline_marker_capitalised,
       {{name(FORWARDS),
         forwarding_marker_message(marker_as(texts::MARKER_CAPITALISED), ANONYMOUS)}}},
      {Fault::trampoline_marker_on_stdout,
       {{name(FORWARDS), forwarding_marker_message("", MARKER + ANONYMOUS)}}},
      {Fault::trampoline_marker_without_target,
       {{name(FORWARDS), "HANDOFF marker should reference binary_b's path; got stderr='" +
                             line(texts::MARKER_WITHOUT_TARGET) + "'"}}},
      {Fault::trampoline_marker_names_directory, {}},
      {Fault::trampoline_marker_split_by_invalid_byte,
       {{name(FORWARDS),
         forwarding_marker_message(
             base::decode_lossy(marker_as(texts::MARKER_SPLIT_BY_INVALID_BYTE)), ANONYMOUS)}}},
      // The system's own failure to hand over: by the way this system replaces a process (an exec;
      // on Windows, which has none, a spawn), and by a spawn.
      {Fault::trampoline_exec_failed,
       {{name(FORWARDS), "trampoline should succeed, stderr: " + MARKER +
                             handover_failed(base::REPLACE_PROCESS_VERB)}}},
      {Fault::trampoline_spawn_failed,
       {{name(FORWARDS),
         "trampoline should succeed, stderr: " + MARKER + handover_failed("spawn")}}},
      {Fault::whoami_exit_1, {}},
      {Fault::whoami_exit_2, {{name(FORWARDS), forwarding_exit_message(2)}}},
      {Fault::whoami_exit_42, {{name(FORWARDS), forwarding_exit_message(42)}}},
      // Killed: no exit code on POSIX systems; on Windows, where every end has one, a fault's.
      {Fault::whoami_killed, {{name(FORWARDS), killed_message("failed to run kerv whoami")}}},

      // The guard: ignored, it forwards --help and the deferring polls alike. The forwarded
      // deferring poll waits out its 10 s pulse within the check's 20 s limit.
      {.fault = Fault::guard_ignored,
       .failures = {{name(GUARD),
                     "HANDOFF marker must not appear when guard is set, got stderr: " + MARKER},
                    {name(DEFERS), deferral_exit_message(0, MARKER, PULSE)},
                    {name(WRAPPER_DEFERS),
                     equality(0, 2,
                              "exit code must be 2 for HANDOFF_DEFER; stderr='" + MARKER +
                                  "' stdout='" + PULSE + "'")}},
       .waits_out_a_limit = true},
      {Fault::guard_notice_on_stderr,
       {{name(GUARD), "trampoline should be guarded, got stderr: " + line(texts::GUARD_NOTICE)}}},
      {Fault::guard_notice_capitalised, {}},
      {Fault::guard_notice_on_stdout, {}},
      {Fault::help_exit_1, {{name(GUARD), equality(1, 0)}}},
      {Fault::help_banner_missing,
       {{name(GUARD), help_banner_message(line(texts::USAGE_WITHOUT_BANNER), "")}}},
      {Fault::help_banner_misspelt,
       {{name(GUARD), help_banner_message(line(texts::BANNER_MISSPELT), "")}}},
      {Fault::help_banner_split,
       {{name(GUARD), help_banner_message(std::string(texts::BANNER_FIRST_PART),
                                          line(texts::BANNER_SECOND_PART))}}},
      {Fault::help_banner_on_stderr, {}},

      // A handoff child with a handoff pending.
      {Fault::bubble_exit_0, {{name(DEFERS), deferral_exit_message(0, bubble, "")}}},
      {Fault::bubble_missing, {{name(DEFERS), bubble_message("")}}},
      {Fault::bubble_without_name, {{name(DEFERS), bubble_message(line(texts::BUBBLE))}}},
      {Fault::bubble_lowercase,
       {{name(DEFERS),
         bubble_message(std::string(texts::BUBBLE_LOWERCASE) + "fix-d-defer-test\n")}}},
      {Fault::bubble_on_stdout, {{name(DEFERS), bubble_message("")}}},
      {Fault::bubble_in_longer_line, {}},
      {Fault::child_relays,
       {{name(DEFERS),
         "Fix D: stderr MUST NOT contain stdio-relay 'HANDOFF:fix-d-defer-test target=" +
             relay_note + relay_line("fix-d-defer-test") + bubble}}},
      {Fault::child_trampoline_marker, {}},
      // Killed at the 20 s limit: exit code 1 and the output written until then.
      {.fault = Fault::child_never_ends,
       .failures = {{name(DEFERS), deferral_exit_message(1, bubble, "")}},
       .waits_out_a_limit = true},

      // The duplicate guard and the inbox.
      {Fault::duplicate_guard_off, {{name(BYPASS), duplicate_control_message("")}}},
      {Fault::duplicate_exit_0,
       {{name(BYPASS), equality(0, 1, "control run must exit 1 on DUPLICATE")}}},
      {Fault::duplicate_marker_misspelt,
       {{name(BYPASS), duplicate_control_message(
                           duplicate(texts::DUPLICATE_MISSPELT_BEFORE, "dup-bypass-test"))}}},
      {Fault::duplicate_not_bypassed,
       {{name(BYPASS),
         "with KERV_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + duplicate_bypass},
        {name(INBOX), inbox_exit_message(duplicate_inbox)}}},
      {Fault::bypassed_child_exits_1,
       {{name(BYPASS),
         inequality(1, 1, "with bypass, exit must not be 1 (DUPLICATE); got code=1 stderr=")},
        {name(INBOX), inbox_exit_message("")}}},
      {Fault::bypassed_child_exits_42, {}},
      // Its exit code is not 1, which is all the checks ask of it: only the crash fails them.
      {Fault::bypassed_child_killed,
       {{name(BYPASS), killed_message("failed to run fix kerv poll")},
        {name(INBOX), killed_message("failed to run kerv poll")}}},
      // Every check that runs the tool fails at its first run, the library's pass.
      {Fault::every_run_crashes,
       {{name(MISSING), crashed_message("failed to run kerv list")},
        {name(MALFORMED), crashed_message("failed to run kerv list")},
        {name(NO_PLUGIN), crashed_message("failed to run kerv list")},
        {name(NO_BINARY), crashed_message("failed to run kerv list")},
        {name(SAME_BINARY), crashed_message("failed to run kerv list")},
        {name(FORWARDS), crashed_message("failed to run kerv whoami")},
        {name(GUARD), crashed_message("failed to run kerv --help")},
        {name(DEFERS), crashed_message("failed to run kerv poll")},
        {name(BYPASS), crashed_message("failed to run control kerv poll")},
        {name(INBOX), crashed_message("failed to run kerv poll")},
        {name(WRAPPER_POLLS), crashed_message("failed to run kerv poll")},
        {name(WRAPPER_DEFERS), crashed_message("failed to run kerv poll")}}},
      {Fault::inbox_emptied,
       {{name(INBOX), "inbox/foo.msg must survive handoff child spawn (no --setup in argv)"}}},
      {Fault::inbox_bar_removed,
       {{name(INBOX), "inbox/bar.msg must survive handoff child spawn (no --setup in argv)"}}},
      {Fault::inbox_rewritten, {}},

      // Under a wrapper.
      {Fault::wrapper_defers_like_child,
       {{name(WRAPPER_DEFERS),
         equality(42, 2,
                  "exit code must be 2 for HANDOFF_DEFER; stderr='" + std::string(texts::BUBBLE) +
                      "under-wrap-defer-test\n' stdout=''")}}},
      {Fault::wrapper_defer_without_name,
       {{name(WRAPPER_DEFERS),
         "stderr must contain 'HANDOFF_DEFER:under-wrap-defer-test'; got: " + line(texts::DEFER)}}},
      {Fault::wrapper_defer_in_longer_line, {}},
      {Fault::wrapper_relays,
       {{name(WRAPPER_DEFERS),
         "stderr must NOT contain stdio-relay 'HANDOFF:under-wrap-defer-test target='; got: " +
             relay_line("under-wrap-defer-test") + wrapper_defer}}},
      {Fault::wrapper_defer_marker_without_handoff,
       {{name(WRAPPER_POLLS),
         "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: " +
             std::string(texts::DEFER) + "under-wrap-no-handoff-test\n"}}},
      {Fault::wrapper_pulse_exit_1,
       {{name(WRAPPER_POLLS),
         equality(1, 0,
                  "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='' stdout='" + PULSE +
                      "'")}}},
      {Fault::pulse_on_stderr, {{name(WRAPPER_POLLS), "stdout must contain PULSE_TRIGGER; got: "}}},

      // What a sound runner copes with: every check passes.
      {Fault::invalid_utf8_around_markers, {}},
      {Fault::flood_stderr, {}},
      {Fault::flood_stdout, {}},
      {Fault::late_grandchild_marker, {}},
      // Each run of `list` leaves a daemon holding both streams for two minutes: the checks are
      // judged on what the tool printed before it exited, and their output names the leak. The
      // check program ends the daemon with its run (on Linux it adopts it; on Windows it stays
      // in the tool run's job), so nothing of it is left behind.
      {.fault = Fault::list_leaves_daemon, .hook = &DAEMONS_HOLD_THE_OUTPUT},

      // The check program itself: a check ended by an exception that is no failed expectation is
      // reported failed, with the exception's text, as its first fixture throws one.
      {.failures = {{name(MISSING), std::string(support::PLANTED_FIXTURE_FAULT_MESSAGE)}},
       .own_name = "fixture_throws",
       .planted_in = MISSING},
  };
}

}  // namespace

std::vector<faulty_kerv::Fault> faults_not_shown_here() {
  std::vector<faulty_kerv::Fault> faults = path_faults_not_shown_here();
  if (!faulty_kerv::has_command_line_parser()) {
    faults.push_back(Fault::trampoline_shell_line);
    faults.push_back(Fault::trampoline_quotes_naively);
  }
  return faults;
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> made = make_table();
    for (auto family : {&manifest_rows, &forwarding_rows, &recorded_rows}) {
      for (Row& row : family()) made.push_back(std::move(row));
    }
    // The rows that wait out a limit start first, so that the others run while they wait.
    std::stable_partition(made.begin(), made.end(),
                          [](const Row& row) { return row.waits_out_a_limit; });
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i].format = i % 2 == 0 ? StdoutFormat::json : StdoutFormat::pretty;
    }
    return made;
  }();
  return rows;
}

}  // namespace selftest
