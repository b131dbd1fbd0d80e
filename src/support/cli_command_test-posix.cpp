#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/process_state.h"
#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "harness/job_control.h"
#include "support/cli_command.h"
#include "support/run_process.h"
#include "support/runner_testing.h"

// What the runner does that only POSIX systems have: signals, process groups and sessions, job
// control, descriptors. The rest is tested once, in cli_command_test.cpp.
namespace support {
namespace {

using namespace std::chrono_literals;
using base::testing::ScratchDir;
using detail::ExitWatch;
using testing::BOTH_WATCHES;
using testing::helper;
using testing::run;
using testing::wait_for_pid;
using testing::watch_name;

constexpr std::size_t CONCURRENT_RUNS = 64;

// Kills a process the test left behind, whatever the test's outcome.
struct KillOnExit {
  pid_t pid = -1;
  ~KillOnExit() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

// The pid that `hold-outside-group` prints, or -1.
pid_t printed_holder(const RunResult& result) {
  if (result.stdout_bytes.rfind("holder ", 0) != 0) return -1;
  return std::stoi(result.stdout_bytes.substr(7));
}

// A signal that the runner did not send is a crash, named; the time limit's own kill is none.
// (SIGILL rather than SIGSEGV: AddressSanitizer takes a SIGSEGV and ends the helper by SIGABRT.)
TEST(CliCommandTest, ReportsSignals) {
  for (ExitWatch watch : BOTH_WATCHES) {
    for (const auto& [signal, crash] :
         {std::pair{SIGTERM, "signal 15 (SIGTERM)"}, std::pair{SIGKILL, "signal 9 (SIGKILL)"},
          std::pair{SIGILL, "signal 4 (SIGILL)"}, std::pair{SIGABRT, "signal 6 (SIGABRT)"}}) {
      SCOPED_TRACE(std::to_string(signal) + " (" + watch_name(watch) + ")");
      const RunResult result = run(helper({"signal", std::to_string(signal)}), watch);
      EXPECT_EQ(result.code, -1);
      EXPECT_EQ(result.signal, std::optional(signal));
      EXPECT_FALSE(result.timed_out);
      EXPECT_FALSE(result.killed);
      EXPECT_EQ(result.crash, crash);
    }
    SCOPED_TRACE(std::string("the time limit (") + watch_name(watch) + ")");
    // The limit's kill has the code of a forcibly ended process and names its signal.
    const RunResult killed = run(helper({"sleep", "60000"}).timeout(300ms), watch);
    EXPECT_TRUE(killed.killed);
    EXPECT_EQ(killed.code, 1);
    EXPECT_EQ(killed.signal, std::optional(SIGKILL));
    EXPECT_EQ(killed.crash, "");
  }
}

TEST(CliCommandTest, CannotRunWhatIsNotAProgram) {
  const ScratchDir dir;
  const auto plain_file = dir.path() / "plain";
  base::testing::write_text(plain_file, "not a program");
  for (const auto& program : {plain_file, dir.path()}) {
    SCOPED_TRACE(program.string());
    const RunOutput output = detail::run_process(CliCommand(program), -1);
    EXPECT_FALSE(output.result);
    EXPECT_EQ(output.error, std::errc::permission_denied);
  }
}

// A cancellation that comes the moment a run has started (an interrupt at a check's first run)
// ends the run's whole group: the group exists once the runner has started the child, however
// late the child joins it itself. A run still in the cancelled group's sleep would be waited for.
TEST(CliCommandTest, ACancellationAtTheStartEndsTheRunsGroup) {
  base::testing::Raisable cancel;
  cancel.raise();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto started = std::chrono::steady_clock::now();
    const RunOutput output =
        detail::run_process(helper({"sleep", "60000"}).timeout(120s), cancel.handle());
    EXPECT_EQ(output.error, std::errc::operation_canceled);
    ASSERT_LT(std::chrono::steady_clock::now() - started, 30s) << "the run's group was not ended";
  }
}

TEST(CliCommandTest, TimeStoppedWithTheHarnessCountsAgainstNoLimit) {
  const ScratchDir dir;
  const auto pid_file = dir.path() / "member.pid";
  RunResult result;
  std::jthread runner([&result, &pid_file] {
    result = run(helper({"hold-in-group", "60000", "--pid-file", pid_file.string()}).timeout(1s));
  });
  const auto member = static_cast<pid_t>(wait_for_pid(pid_file));
  ASSERT_GT(member, 0);
  constexpr auto STOPPED_FOR = 1500ms;
  {
    // As the harness does on Ctrl-Z, without stopping this process.
    const harness::detail::SuspendedRuns suspended;
    const auto resume_at = std::chrono::steady_clock::now() + STOPPED_FOR;
    for (int attempt = 0; attempt < 100 && base::testing::process_state(member) != 'T'; ++attempt) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(base::testing::process_state(member), 'T') << "the run's group did not stop";
    std::this_thread::sleep_until(resume_at);
  }
  runner.join();
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.code, 1);
  // The limit is a second of running time: it could not fire while the run stood still.
  EXPECT_GE(result.elapsed, STOPPED_FOR + 1s);
  EXPECT_TRUE(base::testing::process_ends(member));
}

// A process in a session of its own is outside the runner's reach (Windows lets nothing out of
// the run's job): reading stops a grace after the exit all the same, and the holder lives on.
TEST(CliCommandTest, StopsReadingAGraceAfterTheExitWhenADaemonHoldsTheOutput) {
  for (ExitWatch watch : BOTH_WATCHES) {
    SCOPED_TRACE(watch_name(watch));
    const RunResult result = run(helper({"hold-outside-group", "60000"}), watch);
    const KillOnExit holder{printed_holder(result)};
    EXPECT_GT(holder.pid, 0) << result.stdout_bytes;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.leaked);
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(result.elapsed, 30s);
    EXPECT_TRUE(base::testing::process_running(holder.pid));
  }
}

TEST(CliCommandTest, AbandonsStreamsHeldOutsideTheGroupAfterTheKill) {
  // The limit ends the program first; a daemon it started before holds the pipes.
  const RunResult result =
      run(helper({"hold-outside-group", "60000", "--then-sleep", "60000"}).timeout(1s));
  const KillOnExit holder{printed_holder(result)};
  EXPECT_GT(holder.pid, 0) << result.stdout_bytes;
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.streams_abandoned);
  EXPECT_FALSE(result.leaked);
  EXPECT_TRUE(base::testing::process_running(holder.pid));
}

TEST(CliCommandTest, ConcurrentRunsInheritNoDescriptors) {
  // A descriptor of this process without close-on-exec: no child may get it either.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  std::vector<RunOutput> outputs(CONCURRENT_RUNS);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < CONCURRENT_RUNS; ++i) {
      threads.emplace_back(
          [&outputs, i] { outputs[i] = detail::run_process(helper({"fds"}).timeout(60s), -1); });
    }
  }
  ::close(stray);
  for (std::size_t i = 0; i < CONCURRENT_RUNS; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outputs[i]) << outputs[i].error.message();
    EXPECT_FALSE(outputs[i].result->timed_out);
    EXPECT_EQ(outputs[i].result->code, 0);
    EXPECT_EQ(outputs[i].result->stdout_bytes, "0 1 2\n");
  }
}

std::uint64_t signal_mask(const std::string& state, std::string_view field) {
  const std::size_t at = state.find(field);
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(state.substr(at + field.size()), nullptr, 16);
}

bool has_signal(std::uint64_t mask, int signal) {
  return (mask >> static_cast<unsigned>(signal - 1) & 1U) != 0;
}

TEST(CliCommandTest, StartsInItsOwnGroupWithSignalsAtDefault) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  RunResult result;
  // As on a harness worker: SIGINT and SIGTERM blocked in the calling thread.
  std::thread([&result] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    result = run(helper({"state"}));
  }).join();
  ::sigaction(SIGPIPE, &previous, nullptr);

  const std::string& state = result.stdout_bytes;
  EXPECT_NE(state.find("leads group: yes"), std::string::npos) << state;
  const std::uint64_t blocked = signal_mask(state, "SigBlk:");
  const std::uint64_t ignored = signal_mask(state, "SigIgn:");
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(signal);
    EXPECT_FALSE(has_signal(blocked, signal)) << state;
    EXPECT_FALSE(has_signal(ignored, signal)) << state;
  }
}

}  // namespace
}  // namespace support
