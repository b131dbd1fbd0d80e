#include "selftest/judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/replace_process.h"
#include "checks/registry.h"
#include "faulty_kerv/handover_failure.h"
#include "harness/check.h"
#include "harness/subject.h"
#include "selftest/row_hook.h"
#include "selftest/table.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace selftest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FORWARDS = "trampoline_forwards_to_new_binary";
constexpr std::string_view CHAIN_ROOT = "chain_root_still_uses_stdio_relay";

// One check of the stand-in program: the name of a check of the program, and the message it
// fails with, if it fails.
struct Planned {
  std::string name;
  std::optional<std::string> failure;
  std::string output;
};

void run_planned(const Planned& planned) {
  harness::check_output(planned.output);
  if (planned.failure) harness::fail(*planned.failure);
}

const harness::Subject STAND_IN_SUBJECT{"kerv", "kerv.exe", "The kerv.exe",
                                        [] { return std::string(support::kerv_exe()); },
                                        [](std::string) {}};

// A program with the checks' names (and the ignored one ignored) whose checks end as `failures`
// says; its run reports with the harness's own writers, as the check program's would.
class StandIn {
 public:
  // `output`: what each failing check prints before it fails.
  explicit StandIn(const Failures& failures, const std::string& output = {}) {
    const auto checks = checks::registry();
    planned_.reserve(checks.size());
    for (const harness::Entry* check : checks) {
      const auto failure = failures.find(check->name);
      const bool fails = failure != failures.end();
      planned_.push_back({std::string(check->name),
                          fails ? std::optional(failure->second) : std::nullopt,
                          fails ? output : std::string()});
    }
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      harness::Entry entry = harness::row_entry<Planned, &run_planned>(
          planned_[i], planned_[i].name, "stand_in.cpp", i + 1);
      entry.ignore = checks[i]->ignore;
      entry.ignore_message = checks[i]->ignore_message;
      entries_.push_back(entry);
    }
    for (const harness::Entry& entry : entries_) pointers_.push_back(&entry);
  }

  RunFacts run(StdoutFormat format, std::vector<std::string> more_args = {}) {
    std::error_code error;
    const auto dir = support::TempDir::create(error);
    EXPECT_TRUE(dir.has_value()) << error.message();
    const fs::path junit_file = dir->path() / "report.xml";
    std::vector<std::string> args{"--format", format == StdoutFormat::json ? "json" : "pretty",
                                  "--junit-path", junit_file.string()};
    args.insert(args.end(), more_args.begin(), more_args.end());
    std::ostringstream out;
    std::ostringstream err;
    RunFacts run;
    run.code = harness::run(pointers_, args, out, err, &STAND_IN_SUBJECT);
    run.format = format;
    run.stdout_report = out.str();
    std::ifstream in(junit_file, std::ios::binary);
    run.junit_report = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    run.kerv = harness::detail::resolve_subject_path(support::kerv_exe(), "kerv.exe").path;
    return run;
  }

 private:
  std::vector<Planned> planned_;
  std::vector<harness::Entry> entries_;
  std::vector<const harness::Entry*> pointers_;
};

bool has_fault(const std::vector<std::string>& faults, const std::string& part) {
  return std::any_of(faults.begin(), faults.end(), [&part](const std::string& fault) {
    return fault.find(part) != std::string::npos;
  });
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Removes the first <failure ...>...</failure> of a JUnit report: a check's failure left out.
std::string without_failure(std::string junit) {
  const std::size_t from = junit.find("<failure ");
  const std::size_t to = junit.find("</failure>");
  EXPECT_NE(from, std::string::npos);
  if (from != std::string::npos && to != std::string::npos) {
    junit.erase(from, to + std::string_view("</failure>").size() - from);
  }
  return junit;
}

const Row SOUND{.own_name = "no_fault"};
const Row CAUGHT{.fault = faulty_kerv::Fault::trampoline_silent,
                 .failures = {{std::string(FORWARDS), "expected marker\nsecond line"}}};

// A run that shows what its row expects holds in either report format; each way a run can miss
// its row is named, in each report that shows it.
TEST(JudgeTest, EachWayARunMissesItsRowIsNamed) {
  const std::string forwards(FORWARDS);
  StandIn sound({});
  StandIn caught(CAUGHT.failures);
  StandIn other_message({{forwards, "other"}});
  for (const StdoutFormat format : {StdoutFormat::json, StdoutFormat::pretty}) {
    const std::string stdout_report = format == StdoutFormat::json ? "json report" : "text report";
    SCOPED_TRACE(stdout_report);
    // Appended to, not added: GCC 12 at -O2 takes `std::string(...) + "..."` here for an overflow.
    std::string chain_root_ran(CHAIN_ROOT);
    chain_root_ran += ": expected ignored, got ok (JUnit report)";
    struct Case {
      const char* what;
      const Row* row;
      RunFacts run;
      std::vector<std::string> faults;  // a part of each expected fault; none when the row holds
    };
    const RunFacts caught_run = caught.run(format);
    RunFacts exit_faked = caught_run;
    exit_faked.code = 0;
    RunFacts junit_cut = caught_run;
    junit_cut.junit_report.resize(junit_cut.junit_report.size() / 2);
    RunFacts junit_without_failure = caught_run;
    junit_without_failure.junit_report = without_failure(caught_run.junit_report);
    RunFacts verdict_faked = caught_run;
    verdict_faked.stdout_report =
        format == StdoutFormat::json
            ? replaced(caught_run.stdout_report, "\"event\":\"failed\",\"passed\"",
                       "\"event\":\"ok\",\"passed\"")
            : replaced(caught_run.stdout_report, "test result: FAILED.", "test result: ok.");
    RunFacts elsewhere = sound.run(format);
    elsewhere.kerv = "/elsewhere/kerv.exe";
    const Case cases[] = {
        {"a sound run of the sound row", &SOUND, sound.run(format), {}},
        {"the fault caught with its message", &CAUGHT, caught_run, {}},
        {"the fault not caught",
         &CAUGHT,
         sound.run(format),
         {forwards + ": not caught: ", "summary: 0 failed, expected 1 (JUnit report)",
          "exit status 0, expected 101"}},
        {"caught with another message",
         &CAUGHT,
         other_message.run(format),
         {forwards + ": failed with another message: expected 'expected marker\nsecond line', "
                     "got 'other' (JUnit report)"}},
        {"another check failing too",
         &SOUND,
         caught_run,
         {forwards + ": expected to pass, got failed", "exit status 101, expected 0"}},
        {"the ignored check run",
         &SOUND,
         sound.run(format, {"--include-ignored"}),
         {chain_root_ran}},
        {"the wrong exit status", &CAUGHT, exit_faked, {"exit status 0, expected 101"}},
        {"a JUnit report cut short", &CAUGHT, junit_cut, {"JUnit report: "}},
        {"a failure left out of the JUnit report",
         &CAUGHT,
         junit_without_failure,
         {"JUnit report: the suite's counts disagree with its test cases",
          forwards + ": not caught: expected to fail with 'expected marker\nsecond line', got ok "
                     "(JUnit report)"}},
        {"a summary that calls a failed run ok",
         &CAUGHT,
         verdict_faked,
         {"summary: the run called ok (" + stdout_report + ")"}},
        {"another kerv checked",
         &SOUND,
         elsewhere,
         {"the run checked '", "', not '/elsewhere/kerv.exe' (JUnit report)"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto faults = judge(*c.row, c.run, checks::registry()).faults;
      if (c.faults.empty()) {
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
      }
      for (const std::string& part : c.faults) {
        EXPECT_TRUE(has_fault(faults, part))
            << part << " not in " << ::testing::PrintToString(faults);
      }
    }
  }
}

// A row whose every miss lies on a check whose tool run met a time limit, held its output past the
// grace or could not start (its transcript says so), and what follows from those, may have met a
// machine too busy for it; any other miss may not.
TEST(JudgeTest, TellsMissesThatTimeMayExplainFromTheRest) {
  const std::string forwards(FORWARDS);
  const std::string killed =
      "$ kerv poll\n  killed at the time limit of 20000 ms, exit code 1, 20001 ms, stdout 0 "
      "bytes\n";
  const std::string leaked =
      "$ kerv list\n  exit code 0, 1002 ms, stdout 0 bytes, stderr 0 bytes\n  LEAK: the program "
      "exited, but a process it left behind still held its output open\n";
  StandIn killed_other({{forwards, "other"}}, killed);
  StandIn leaked_other({{forwards, "other"}}, leaked);
  StandIn plain_other({{forwards, "other"}});
  StandIn not_started({{forwards, "failed to run kerv whoami: Internal error"}},
                      "$ kerv whoami\n  could not run: Internal error\n");
  StandIn spawn_failed(
      {{forwards, "exit code 1 unexpected"}},
      "$ kerv whoami\n  exit code 1\n  stderr:\n    HANDOFF: trampoline -> kerv.exe\n"
      "    trampoline spawn failed: Internal error\n");
  RunFacts junit_cut = killed_other.run(StdoutFormat::json);
  junit_cut.junit_report.resize(junit_cut.junit_report.size() / 2);
  struct Case {
    const char* what;
    const Row* row;
    RunFacts run;
    bool busy_machine;
  };
  const Case cases[] = {
      {"another message after a kill at a time limit", &CAUGHT,
       killed_other.run(StdoutFormat::json), true},
      {"a check that should pass, killed, and the counts that follow", &SOUND,
       killed_other.run(StdoutFormat::pretty), true},
      {"another message after output held past its grace", &CAUGHT,
       leaked_other.run(StdoutFormat::json), true},
      {"another message, nothing timed out", &CAUGHT, plain_other.run(StdoutFormat::json), false},
      {"a tool that could not be started", &CAUGHT, not_started.run(StdoutFormat::json), true},
      {"a tool whose handover could not start the copy", &CAUGHT,
       spawn_failed.run(StdoutFormat::json), true},
      {"a report cut short beside a kill", &CAUGHT, junit_cut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict verdict = judge(*c.row, c.run, checks::registry());
    EXPECT_FALSE(verdict.faults.empty());
    EXPECT_EQ(verdict.busy_machine, c.busy_machine) << ::testing::PrintToString(verdict.faults);
  }
}

// Each end of a tool run that a busy machine can cause reads so in the transcript that the runner
// writes of it, and so does the double's failure to start its copy, either way it starts one; a
// run that ended by itself does not, nor a program that prints the words of a transcript line.
TEST(JudgeTest, TellsABusyMachineByTheMarksOfTheWritersOfATranscript) {
  support::CliCommand command{"kerv.exe"};
  command.arg("list");
  command.timeout(std::chrono::seconds(20));
  const auto transcript = [&command](bool support::RunResult::*end, std::string stderr_bytes) {
    support::RunResult result;
    if (end != nullptr) result.*end = true;
    result.stderr_bytes = std::move(stderr_bytes);
    return support::transcript(command, {result, {}});
  };
  struct Case {
    const char* what;
    std::string transcript;
    bool busy_machine;
  };
  std::vector<Case> cases{
      {"killed at its time limit", transcript(&support::RunResult::killed, ""), true},
      {"its output open past the limit", transcript(&support::RunResult::timed_out, ""), true},
      {"its output abandoned", transcript(&support::RunResult::streams_abandoned, ""), true},
      {"its output held past the grace", transcript(&support::RunResult::leaked, ""), true},
      {"not started",
       support::transcript(command, {std::nullopt, std::make_error_code(std::errc::io_error)}),
       true},
      {"ended by itself", transcript(nullptr, "no online listeners\n"), false},
      {"printing a transcript's words", transcript(nullptr, "LEAK: x\ncould not run: y\n"), false},
  };
  for (const std::string_view verb : faulty_kerv::HANDOVER_VERBS) {
    cases.push_back(
        {"a copy not started",
         transcript(nullptr, faulty_kerv::handover_failure(verb, "Internal error") + "\n"), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ":\n" + c.transcript);
    EXPECT_EQ(shows_a_busy_machine(c.transcript), c.busy_machine);
  }
  // The double replaces itself by this system's way, which the marks know.
  EXPECT_NE(std::find(faulty_kerv::HANDOVER_VERBS.begin(), faulty_kerv::HANDOVER_VERBS.end(),
                      base::REPLACE_PROCESS_VERB),
            faulty_kerv::HANDOVER_VERBS.end());
}

// The daemon row's own rules, its hook's: a run that left no daemon, or whose checks that run list
// name no leak, fails the row.
TEST(JudgeTest, ARunThatLeftNoDaemonFailsItsRow) {
  StandIn sound({});
  const RowHook& hook = DAEMONS_HOLD_THE_OUTPUT;
  const Row daemon_row{.fault = faulty_kerv::Fault::list_leaves_daemon, .hook = &hook};
  RunFacts left_none =
      sound.run(StdoutFormat::json, {hook.arguments.begin(), hook.arguments.end()});
  left_none.daemons_left = 0;
  const Verdict verdict = judge(daemon_row, left_none, checks::registry());
  EXPECT_TRUE(has_fault(verdict.faults, "the double left no daemon"));
  for (const std::string_view check : checks::checks_running(checks::ToolRun::list)) {
    EXPECT_TRUE(has_fault(verdict.faults, std::string(check) + ": its output names no leak"))
        << check;
  }
  // A daemon left behind is the double's to show; a leak missing from the output may be a daemon
  // that a busy machine did not start in time, so that alone is run again before it is believed.
  EXPECT_FALSE(verdict.busy_machine);
  RunFacts unseen = left_none;
  unseen.daemons_left = std::nullopt;  // as on Windows, whose jobs end the daemons
  const Verdict unseen_verdict = judge(daemon_row, unseen, checks::registry());
  EXPECT_FALSE(has_fault(unseen_verdict.faults, "the double left no daemon"));
  EXPECT_TRUE(unseen_verdict.busy_machine);
}

}  // namespace
}  // namespace selftest
