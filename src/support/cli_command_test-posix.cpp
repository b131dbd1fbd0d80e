#include "support/cli_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/check_context.h"
#include "harness/job_control.h"
#include "support/fixtures.h"
#include "support/run_process.h"
#include "support/test_util.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using detail::ExitWatch;
using testing::ends;
using testing::read_file;
using testing::running;

constexpr ExitWatch BOTH_WATCHES[] = {ExitWatch::descriptor, ExitWatch::polling};
constexpr std::size_t FLOOD_BYTES = 100'000'000;
constexpr std::size_t CONCURRENT_RUNS = 64;

CliCommand helper(std::initializer_list<std::string_view> args) {
  CliCommand command{PROCESS_HELPER_PATH};
  command.args(args);
  return command;
}

RunResult run(const CliCommand& command, ExitWatch watch = ExitWatch::descriptor) {
  RunOutput output = detail::run_process(command, -1, watch);
  EXPECT_FALSE(output.error) << output.error.message();
  return output.result.value_or(RunResult{});
}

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

TEST(CliCommandTest, RecordsArgumentsSettingsAndLimit) {
  CliCommand command{"/bin/tool"};
  command.arg("one").args({"two", "three"}).env("A", "1").env("B", "2").timeout(250ms);
  EXPECT_EQ(command.program(), std::filesystem::path("/bin/tool"));
  EXPECT_EQ(command.arguments(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(command.settings(),
            (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(command.time_limit(), std::optional(250ms));
}

TEST(CliCommandTest, ReportsExitCodesAndSignals) {
  struct Row {
    std::vector<std::string> args;
    std::int32_t code;
    std::optional<int> signal;
  };
  const Row rows[] = {
      {{"exit", "0"}, 0, std::nullopt},
      {{"exit", "3"}, 3, std::nullopt},
      {{"exit", "255"}, 255, std::nullopt},
      {{"signal", std::to_string(SIGTERM)}, -1, SIGTERM},
      {{"signal", std::to_string(SIGKILL)}, -1, SIGKILL},
  };
  for (ExitWatch watch : BOTH_WATCHES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.args[0] + " " + row.args[1] +
                   (watch == ExitWatch::polling ? " (polling)" : " (descriptor)"));
      CliCommand command{PROCESS_HELPER_PATH};
      for (const std::string& arg : row.args) command.arg(arg);
      const RunResult result = run(command, watch);
      EXPECT_EQ(result.code, row.code);
      EXPECT_EQ(result.signal, row.signal);
      EXPECT_FALSE(result.timed_out);
      if (!row.signal) {
        EXPECT_EQ(result.stdout_bytes, "out");
        EXPECT_EQ(result.stderr_bytes, "err");
      }
    }
  }
}

TEST(CliCommandTest, CannotRunWhatIsNotAProgram) {
  std::error_code error;
  auto dir = FixtureHome::create(error);
  ASSERT_TRUE(dir) << error.message();
  const auto plain_file = dir->path() / "plain";
  ASSERT_FALSE(write_file(plain_file, "not a program"));
  struct Row {
    std::filesystem::path program;
    std::errc expected;
  };
  const Row rows[] = {
      {dir->path() / "missing.exe", std::errc::no_such_file_or_directory},
      {plain_file, std::errc::permission_denied},
      {dir->path(), std::errc::permission_denied},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program.string());
    const RunOutput output = detail::run_process(CliCommand(row.program), -1);
    EXPECT_FALSE(output.result);
    EXPECT_EQ(output.error, row.expected);
  }
}

TEST(CliCommandTest, SettingsApplyOnTopOfTheInheritedEnvironment) {
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  if (inherited.empty()) GTEST_SKIP() << "no inherited variable to watch";
  const std::string overridden = inherited.back().substr(0, inherited.back().find('='));

  CliCommand command = helper({"env"});
  command.env("HANDOFF_TEST_A", "first")
      .env(overridden, "replaced")
      .env("HANDOFF_TEST_B", "b")
      .env("HANDOFF_TEST_A", "second");
  const RunResult result = run(command);

  std::vector<std::string> seen;
  std::istringstream lines(result.stdout_bytes);
  for (std::string entry; std::getline(lines, entry, '\0');) seen.push_back(entry);
  std::vector<std::string> expected;
  expected.reserve(inherited.size() + 2);
  for (const std::string& entry : inherited) {
    expected.push_back(entry.rfind(overridden + '=', 0) == 0 ? overridden + "=replaced" : entry);
  }
  expected.push_back("HANDOFF_TEST_A=second");
  expected.push_back("HANDOFF_TEST_B=b");
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

TEST(CliCommandTest, StandardInputIsAtEndOfFile) {
  // The limit only turns a runner that leaves standard input open into a failure, not a hang.
  const RunResult result = run(helper({"stdin"}).timeout(60s));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stdout_bytes, "stdin 0 bytes\n");
}

TEST(CliCommandTest, OutcomeDecodesInvalidUtf8Lossily) {
  const CliOutcome outcome = CliOutcome::from(run(helper({"invalid-utf8"})));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "before \xEF\xBF\xBD\xEF\xBF\xBD after \xEF\xBF\xBD");
  EXPECT_EQ(outcome.err, "err \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(CliCommandTest, DrainsAFloodOnEitherStream) {
  for (const std::string stream : {"stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    const RunResult result = run(helper({"flood", std::to_string(FLOOD_BYTES), stream}));
    EXPECT_EQ(result.code, 0);
    const std::string& flooded = stream == "stdout" ? result.stdout_bytes : result.stderr_bytes;
    const std::string& quiet = stream == "stdout" ? result.stderr_bytes : result.stdout_bytes;
    ASSERT_EQ(flooded.size(), FLOOD_BYTES);
    EXPECT_TRUE(quiet.empty());
    std::size_t first_wrong = FLOOD_BYTES;
    for (std::size_t i = 0; i < FLOOD_BYTES; ++i) {
      if (flooded[i] != static_cast<char>(i % 251)) {
        first_wrong = i;
        break;
      }
    }
    EXPECT_EQ(first_wrong, FLOOD_BYTES);
  }
}

TEST(CliCommandTest, TimeLimitKillsTheWholeGroup) {
  for (ExitWatch watch : BOTH_WATCHES) {
    SCOPED_TRACE(watch == ExitWatch::polling ? "polling" : "descriptor");
    // The helper says "before" once a member of its group holds the pipes; had the kill spared
    // that member, the streams would stay open until the grace period gave up on them.
    const RunResult result = run(helper({"hold-in-group", "60000"}).timeout(1s), watch);
    EXPECT_TRUE(result.timed_out);
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.signal, std::optional(SIGKILL));
    EXPECT_EQ(result.stdout_bytes, "before\n");
    EXPECT_FALSE(result.streams_abandoned);
  }
}

TEST(CliCommandTest, TimeStoppedWithTheHarnessCountsAgainstNoLimit) {
  std::error_code error;
  auto dir = FixtureHome::create(error);
  ASSERT_TRUE(dir) << error.message();
  const auto pid_file = dir->path() / "member.pid";
  RunResult result;
  std::jthread runner([&result, &pid_file] {
    result = run(helper({"hold-in-group", "60000", "--pid-file", pid_file.string()}).timeout(1s));
  });
  for (int attempt = 0; attempt < 6000 && !std::filesystem::exists(pid_file); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string member_text = read_file(pid_file);
  ASSERT_FALSE(member_text.empty());
  const pid_t member = std::stoi(member_text);
  constexpr auto STOPPED_FOR = 1500ms;
  {
    // As the harness does on Ctrl-Z, without stopping this process.
    const harness::detail::SuspendedRuns suspended;
    const auto resume_at = std::chrono::steady_clock::now() + STOPPED_FOR;
    for (int attempt = 0; attempt < 100 && testing::process_state(member) != 'T'; ++attempt) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(testing::process_state(member), 'T') << "the run's group did not stop";
    std::this_thread::sleep_until(resume_at);
  }
  runner.join();
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.code, 1);
  // The limit is a second of running time: it could not fire while the run stood still.
  EXPECT_GE(result.elapsed, STOPPED_FOR + 1s);
  EXPECT_TRUE(ends(member));
}

TEST(CliCommandTest, WaitsForAGrandchildHoldingThePipes) {
  const RunResult result = run(helper({"grandchild", "300"}));
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.stdout_bytes, "leader done\ngrandchild done\n");
}

TEST(CliCommandTest, StopsReadingAGraceAfterTheExitWhenALeftProcessHoldsTheOutput) {
  std::error_code error;
  auto dir = FixtureHome::create(error);
  ASSERT_TRUE(dir) << error.message();
  const auto pid_file = dir->path() / "member.pid";
  for (ExitWatch watch : BOTH_WATCHES) {
    SCOPED_TRACE(watch == ExitWatch::polling ? "polling" : "descriptor");
    {
      SCOPED_TRACE("a member of the group");
      std::filesystem::remove(pid_file);
      const RunResult result =
          run(helper({"grandchild", "60000", "--pid-file", pid_file.string()}), watch);
      KillOnExit member;
      const std::string pid = read_file(pid_file);
      if (!pid.empty()) member.pid = std::stoi(pid);
      ASSERT_GT(member.pid, 0);
      EXPECT_EQ(result.code, 0);
      EXPECT_TRUE(result.leaked);
      EXPECT_FALSE(result.timed_out);
      EXPECT_FALSE(result.streams_abandoned);
      EXPECT_EQ(result.stdout_bytes, "leader done\n");
      // Far below the member's minute: the run did not wait it out.
      EXPECT_LT(result.elapsed, 30s);
      // Still in the program's group, so within reach: it does not outlive the run.
      EXPECT_TRUE(ends(member.pid));
    }
    {
      SCOPED_TRACE("a daemon in a session of its own");
      const RunResult result = run(helper({"hold-outside-group", "60000"}), watch);
      const KillOnExit holder{printed_holder(result)};
      EXPECT_GT(holder.pid, 0) << result.stdout_bytes;
      EXPECT_EQ(result.code, 0);
      EXPECT_TRUE(result.leaked);
      EXPECT_FALSE(result.timed_out);
      EXPECT_LT(result.elapsed, 30s);
      // Outside the group is outside the runner's reach: the holder outlives the run.
      EXPECT_TRUE(running(holder.pid));
    }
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
  EXPECT_TRUE(running(holder.pid));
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

TEST(CliCommandTest, CancellationKillsTheGroupAndWritesTheTranscript) {
  std::error_code error;
  auto dir = FixtureHome::create(error);
  ASSERT_TRUE(dir) << error.message();
  const auto pid_file = dir->path() / "member.pid";
  int cancel[2];
  ASSERT_EQ(::pipe2(cancel, O_CLOEXEC), 0);

  harness::detail::CheckContext context;
  context.cancel_fd = cancel[0];
  // Cancels once a member of the run's group exists, as an interrupt mid-run would.
  std::jthread canceller([&pid_file, write_end = cancel[1]] {
    for (int attempt = 0; attempt < 6000 && !std::filesystem::exists(pid_file); ++attempt) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(::write(write_end, "x", 1), 1);
  });
  RunOutput output;
  {
    const harness::detail::ScopedCheck running(context);
    output = helper({"hold-in-group", "60000", "--pid-file", pid_file.string()}).output();
  }
  canceller.join();
  ::close(cancel[0]);
  ::close(cancel[1]);

  EXPECT_FALSE(output.result);
  EXPECT_EQ(output.error, std::errc::operation_canceled);
  EXPECT_NE(context.output.find("\n  cancelled, process group killed\n"), std::string::npos)
      << context.output;
  const std::string member = read_file(pid_file);
  ASSERT_FALSE(member.empty());
  EXPECT_TRUE(ends(std::stoi(member)));
}

TEST(CliCommandTest, QuotesWordsAsAShellReadsThem) {
  struct Row {
    std::string word;
    std::string quoted;
  };
  const Row rows[] = {
      {"whoami", "whoami"},
      {"/tmp/.tmpAb_9/kerv.exe", "/tmp/.tmpAb_9/kerv.exe"},
      {"--flag=a,b:c@d%e+f", "--flag=a,b:c@d%e+f"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(shell_quote(row.word), row.quoted);
  }
}

TEST(CliCommandTest, TranscriptSaysWhatRanAndHowItEnded) {
  CliCommand command{"/opt/kerv dir/kerv.exe"};
  command.env("HOME", "/tmp/.tmpAB").env("NOTE", "it's").arg("whoami").arg("").timeout(300ms);
  const std::string head =
      "$ HOME=/tmp/.tmpAB NOTE='it'\\''s' '/opt/kerv dir/kerv.exe' whoami ''\n  ";

  const auto ended = [](std::int32_t code, std::optional<int> signal, bool timed_out,
                        bool abandoned) {
    RunResult result;
    result.code = code;
    result.signal = signal;
    result.timed_out = timed_out;
    result.streams_abandoned = abandoned;
    result.elapsed = 12ms;
    result.stdout_bytes = "ab";
    result.stderr_bytes = "abcde";
    return RunOutput{result, {}};
  };
  const std::string sizes_line = ", 12 ms, stdout 2 bytes, stderr 5 bytes\n";
  const std::string streams =
      "  stdout:\n    ab\n    \\ no line break at the end\n"
      "  stderr:\n    abcde\n    \\ no line break at the end\n";
  const std::string sizes = sizes_line + streams;
  const auto leaked = [&ended] {
    RunOutput output = ended(0, std::nullopt, false, false);
    output.result->leaked = true;
    return output;
  };
  const auto killed = [&ended] {
    RunOutput output = ended(1, SIGKILL, true, false);
    output.result->killed = true;
    return output;
  };
  struct Row {
    std::string_view name;
    RunOutput output;
    std::string tail;
  };
  const Row rows[] = {
      {"exited", ended(2, std::nullopt, false, false), "exit code 2" + sizes},
      {"signal", ended(-1, SIGABRT, false, false),
       "ended by signal " + std::to_string(SIGABRT) + ", exit code -1" + sizes},
      {"limit", killed(),
       "killed at the time limit of 300 ms, exit code 1" + sizes},
      {"limit after exit, abandoned", ended(0, std::nullopt, true, true),
       "exit code 0; time limit of 300 ms passed with its output still open, process group "
       "killed; output abandoned 2 s after the kill, still held by a process outside the group" +
           sizes},
      {"leaked", leaked(),
       "exit code 0" + sizes_line +
           "  LEAK: the program exited, but a process it left behind still held its output open "
           "1000 ms later; reading stopped there\n" +
           streams},
      {"not started",
       RunOutput{std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
       "could not run: No such file or directory\n"},
      {"cancelled", RunOutput{std::nullopt, std::make_error_code(std::errc::operation_canceled)},
       "cancelled, process group killed\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(transcript(command, row.output), head + row.tail);
  }
}

TEST(CliCommandTest, TranscriptShowsWhatTheProgramPrinted) {
  const CliCommand command{"kerv.exe"};
  const std::string edge(TRANSCRIPT_EDGE_BYTES, 'x');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Row {
    std::string_view name;
    std::string out;
    std::string err;
    std::string shown;
  };
  const Row rows[] = {
      {"nothing printed", "", "", ""},
      {"lines on stderr only", "", "error: no manifest\n\nhint: pass --all\n",
       "  stderr:\n    error: no manifest\n\n    hint: pass --all\n"},
      {"both, invalid bytes decoded", "a\xFF\n", "b\xC3",
       "  stdout:\n    a\xEF\xBF\xBD\n  stderr:\n    b\xEF\xBF\xBD\n    \\ no line break at the "
       "end\n"},
      {"exactly both edges", edge + edge, "",
       "  stdout:\n    " + edge + edge + "\n    \\ no line break at the end\n"},
      {"one byte more", edge + "m" + edge, "",
       "  stdout:\n    " + edge + "\n    [... 1 bytes left out ...]\n    " + edge +
           "\n    \\ no line break at the end\n"},
      // Both cuts would split a character: the head ends before it, the tail starts after it.
      {"cuts on character boundaries", "",
       std::string(TRANSCRIPT_EDGE_BYTES - 1, 'h') + euro + std::string(100, 'm') + "\n" + euro +
           std::string(TRANSCRIPT_EDGE_BYTES - 2, 't') + "\n",
       "  stderr:\n    " + std::string(TRANSCRIPT_EDGE_BYTES - 1, 'h') +
           "\n    [... 107 bytes left out ...]\n    " +
           std::string(TRANSCRIPT_EDGE_BYTES - 2, 't') + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult result;
    result.code = 3;
    result.stdout_bytes = row.out;
    result.stderr_bytes = row.err;
    const std::string text = transcript(command, RunOutput{result, {}});
    const std::string sizes = "stdout " + std::to_string(row.out.size()) + " bytes, stderr " +
                              std::to_string(row.err.size()) + " bytes\n";
    const std::size_t at = text.find(sizes);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + sizes.size()), row.shown);
  }
}

TEST(CliCommandTest, OutputLeavesWhatTheToolPrintedInTheCheckOutput) {
  harness::detail::CheckContext context;
  RunOutput output;
  {
    const harness::detail::ScopedCheck running(context);
    output = helper({"exit", "3"}).output();
  }
  ASSERT_TRUE(output) << output.error.message();
  EXPECT_NE(context.output.find("exit code 3, "), std::string::npos) << context.output;
  EXPECT_NE(context.output.find("  stdout:\n    out\n    \\ no line break at the end\n"
                                "  stderr:\n    err\n"),
            std::string::npos)
      << context.output;
}

}  // namespace
}  // namespace support
