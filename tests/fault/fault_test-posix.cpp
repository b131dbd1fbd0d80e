// The fault tests of what only POSIX systems have: signals that end or stop the check program
// mid-run (Ctrl-C, SIGTERM, SIGHUP, Ctrl-Z), and a report written to a full device or a closed
// pipe. Windows has its own Ctrl-C test of the harness (src/harness/interrupt_test-windows.cpp); it
// has no job control, no full device, and under Wine no way to type Ctrl-C into a program that the
// runner started in a process group of its own (Windows starts such a group with Ctrl-C disabled).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/process_state.h"
#include "base/testing/scratch.h"
#include "checks/registry.h"
#include "fault_test.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace fault_test {

namespace {

std::string every_check_at_once() { return std::to_string(checks::registry().size()); }

// Appends the check program built against the real kerv and its option naming the double.
void add_checks_against_double(support::CliCommand& command) {
  command.args({CHECKS_PATH, "--kerv", FAULTY_KERV_PATH});
}

// Ctrl-C in the middle of a run: every tool run in flight is ended, each check still running is
// reported not run (libtest's json has only "ignored" for that), never failed, the summary is
// printed all the same, and nothing is left behind.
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
  EXPECT_TRUE(report.counts.has_value()) << "no summary line";
  const auto sender = report.checks.find(WRAPPER_POLLS);
  ASSERT_NE(sender, report.checks.end()) << abbreviated(result.stdout_bytes);
  EXPECT_EQ(sender->second.outcome, "ignored");
  EXPECT_EQ(sender->second.message, "not run: interrupted");
  for (const auto& [check, got] : report.checks) {
    SCOPED_TRACE(check);
    // A check either ended before the interrupt, as it would have anyway, or was cut short by it.
    EXPECT_TRUE(got.outcome == "ok" || got.outcome == "ignored") << got.outcome;
  }
  EXPECT_EQ(report.counts.value_or(harness::ReportedCounts{}).failed, 0);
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
    args.insert(args.begin(), {CHECKS_PATH, "--kerv", FAULTY_KERV_PATH});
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
    // Its group made here too, as the runner does: posix_spawn may return before the child has
    // joined it (a plain fork under user-mode emulation). It refuses once it has exec'd, in it.
    if (pid_ > 0) ::setpgid(pid_, pid_);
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
  std::optional<int> wait(std::chrono::milliseconds limit, bool stopped, int repeat = 0) {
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

// Waits until the run has a tool process in flight (any process of it but the program itself).
bool wait_for_tool_runs(const fs::path& tmpdir, pid_t program) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    const auto processes = selftest::process_ids_of_run(tmpdir);
    if (std::any_of(processes.begin(), processes.end(),
                    [program](std::int64_t pid) { return pid != program; })) {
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
                             {"--format", "json", "--test-threads", every_check_at_once()});
      ASSERT_GT(program.pid(), 0);
      ASSERT_TRUE(wait_for_tool_runs(tmpdir->path(), program.pid()));
      status = program.wait(std::chrono::seconds(60), false, signal);
    }
    ASSERT_TRUE(status.has_value()) << "the check program did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << describe_status(*status);

    const ProgramReport report = parse_report(base::testing::read_text(report_file));
    EXPECT_TRUE(report.counts.has_value()) << "no summary line";
    for (const auto& [check, got] : report.checks) {
      SCOPED_TRACE(check);
      EXPECT_NE(got.outcome, "failed") << got.message;
    }
    expect_nothing_left_behind(tmpdir->path());
  }
}

// A process of a self-test's run, as /proc shows it.
struct RunProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string program;
};

// The processes whose temporary directory is `tmpdir` or one inside it (each row of the
// self-test gives its run one of its own there), with their parents and programs.
std::vector<RunProcess> processes_under(const fs::path& tmpdir) {
  const std::string wanted = "TMPDIR=" + tmpdir.string();
  std::vector<RunProcess> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    bool of_run = false;
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable == wanted || variable.starts_with(wanted + "/")) of_run = true;
    }
    if (!of_run) continue;
    std::ifstream stat_in(entry.path() / "stat");
    std::string stat;
    std::getline(stat_in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.find(" Z ", name_end) == name_end + 1) continue;
    RunProcess process;
    process.pid = static_cast<pid_t>(std::stol(pid));
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    process.parent = static_cast<pid_t>(parent);
    std::error_code ignored;
    process.program = fs::read_symlink(entry.path() / "exe", ignored).filename().string();
    found.push_back(process);
  }
  return found;
}

// The self-test's processes at each depth below it: a row's run of the check program, that run's
// tool, and the tool's own children.
struct Depths {
  std::vector<pid_t> row_runs;
  std::vector<pid_t> tools;
  std::vector<pid_t> tool_children;
  bool all_present() const { return !row_runs.empty() && !tools.empty() && !tool_children.empty(); }
};

Depths depths_below(pid_t self_test, const std::vector<RunProcess>& processes) {
  Depths depths;
  const auto among = [](const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
  };
  for (const RunProcess& process : processes) {
    if (process.parent == self_test) depths.row_runs.push_back(process.pid);
  }
  for (const RunProcess& process : processes) {
    if (among(depths.row_runs, process.parent)) depths.tools.push_back(process.pid);
  }
  for (const RunProcess& process : processes) {
    if (among(depths.tools, process.parent)) depths.tool_children.push_back(process.pid);
  }
  return depths;
}

// The processes of `later` at each depth that `earlier` had there too: those that stay.
Depths still_there(const Depths& earlier, const Depths& later) {
  const auto kept = [](const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
    std::vector<pid_t> both;
    for (const pid_t pid : after) {
      if (std::find(before.begin(), before.end(), pid) != before.end()) both.push_back(pid);
    }
    return both;
  };
  return {kept(earlier.row_runs, later.row_runs), kept(earlier.tools, later.tools),
          kept(earlier.tool_children, later.tool_children)};
}

std::string listed(const std::vector<pid_t>& pids) {
  std::string text;
  for (const pid_t pid : pids) text += " " + std::to_string(pid);
  return text;
}

// Ctrl-C or SIGTERM during --self-test, while a row's run has its tool and that tool a process of
// its own in flight (child_never_ends hangs with one): every process of every depth ends, not one
// re-parented to the system and left running, every fixture of every run is removed, and the
// summary counts the rows the interrupt cut short or never started as not run, not as missed.
TEST(InterruptTest, SelfTestEndsEveryProcessAtEveryDepth) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto tmpdir = make_tmpdir();
    const auto reports = make_tmpdir();
    ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
    const fs::path report_file = reports->path() / "report.txt";
    std::optional<int> status;
    Depths seen;
    {
      std::vector<std::string> args{"--self-test", "--exact"};
      args.insert(args.end(), std::begin(INTERRUPTED_ROWS), std::end(INTERRUPTED_ROWS));
      StartedProgram program(tmpdir->path(), report_file, "", args);
      ASSERT_GT(program.pid(), 0);
      // Processes at every depth that last (a short-lived relay would end by itself): the same
      // ones seen twice, 300 ms apart.
      for (int attempt = 0; attempt < 200 && !seen.all_present(); ++attempt) {
        const Depths first = depths_below(program.pid(), processes_under(tmpdir->path()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seen = still_there(first, depths_below(program.pid(), processes_under(tmpdir->path())));
      }
      ASSERT_TRUE(seen.all_present())
          << "row runs:" << listed(seen.row_runs) << "; tools:" << listed(seen.tools)
          << "; their children:" << listed(seen.tool_children);
      ASSERT_EQ(::kill(program.pid(), signal), 0);
      status = program.wait(std::chrono::seconds(60), false);
    }
    ASSERT_TRUE(status.has_value()) << "the self-test did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << describe_status(*status);
    for (const auto& [depth, pids] :
         {std::pair{"a row's run", &seen.row_runs}, std::pair{"its tool", &seen.tools},
          std::pair{"the tool's child", &seen.tool_children}}) {
      for (const pid_t pid : *pids) {
        EXPECT_FALSE(base::testing::process_running(pid)) << depth << ", pid " << pid;
      }
    }
    std::vector<std::string> left;
    for (const RunProcess& process : processes_under(tmpdir->path())) {
      left.push_back(std::to_string(process.pid) + " " + process.program);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "still running";
    expect_nothing_left_behind(tmpdir->path());

    expect_interrupted_self_test_report(base::testing::read_text(report_file));
  }
}

// A pseudo-terminal whose far end a program writes to; its near end read here.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const winsize size{24, 120, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
    if (const char* name = ::ptsname(master_)) far_end_ = name;
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }

  const std::string& far_end() const { return far_end_; }

  // What came through, waiting up to 100 ms for more; an error (the far end closed) reads nothing.
  void read_on(std::string& into) const {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) return;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  }

 private:
  int master_ = -1;
  std::string far_end_;
};

// While checks wait (every poll hangs until the 5 s limit), a terminal shows which are still
// running, in a line that the report then writes over; a json report on a terminal, and a report
// through a pipe, carry none of it.
TEST(StatusLineTest, OnlyATerminalShowsTheChecksStillRunning) {
  const std::vector<std::string> waiting{"--check-timeout", "5", "--test-threads",
                                         every_check_at_once()};
  for (const std::string format : {"pretty", "json"}) {
    SCOPED_TRACE(format);
    const auto tmpdir = make_tmpdir();
    ASSERT_TRUE(tmpdir.has_value());
    const PseudoTerminal terminal;
    ASSERT_FALSE(terminal.far_end().empty());
    std::vector<std::string> args{"--format", format};
    args.insert(args.end(), waiting.begin(), waiting.end());
    std::string shown;
    {
      StartedProgram program(tmpdir->path(), terminal.far_end(), "polls_hang", args);
      ASSERT_GT(program.pid(), 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!program.wait(std::chrono::milliseconds(1), false) &&
             std::chrono::steady_clock::now() < until) {
        terminal.read_on(shown);
      }
      for (int i = 0; i < 5; ++i) terminal.read_on(shown);
    }
    const bool status = shown.find("still running: ") != std::string::npos;
    EXPECT_EQ(status, format == "pretty") << ::testing::PrintToString(shown);
    if (format == "pretty") {
      EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << "the line is cleared";
      EXPECT_NE(shown.find("\r\ntest result: "), std::string::npos) << "the summary";
    } else {
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << ::testing::PrintToString(shown);
    }
  }
  const auto tmpdir = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value());
  support::CliCommand piped{CHECKS_PATH};
  piped.args({"--kerv", FAULTY_KERV_PATH});
  for (const std::string& arg : waiting) piped.arg(arg);
  piped.env("KERV_FAULT", "polls_hang").env("TMPDIR", tmpdir->path().string());
  const support::RunOutput output = piped.output();
  ASSERT_TRUE(output) << output.error.message();
  EXPECT_EQ(output.result->stdout_bytes.find("still running"), std::string::npos);
  EXPECT_NE(output.result->stdout_bytes.find("test result: FAILED."), std::string::npos);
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
                           {"--format", "json", "--test-threads", every_check_at_once(),
                            "--check-timeout", std::to_string(LIMIT_SECONDS)});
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
      for (const std::int64_t pid : selftest::process_ids_of_run(tmpdir->path())) {
        const char state = base::testing::process_state(pid);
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
  const ProgramReport report = parse_report(base::testing::read_text(report_file));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << describe_status(*status) << '\n'
      << abbreviated(base::testing::read_text(report_file));
  ASSERT_TRUE(report.counts.has_value()) << "no summary line";
  EXPECT_EQ(report.counts->passed, checks_that_pass());
  EXPECT_EQ(report.counts->failed, 0);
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
}  // namespace
}  // namespace fault_test
