#include "support/cli_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/child_environment.h"
#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "harness/check_context.h"
#include "support/run_process.h"
#include "support/runner_testing.h"

// The runner's behaviour on every system, through the one process helper; what only one system
// has (signals, sessions, job control; the Windows command line) is tested beside this file.
namespace support {
namespace {

using namespace std::chrono_literals;
using base::testing::process_ends;
using base::testing::ScratchDir;
using detail::ExitWatch;
using testing::BOTH_WATCHES;
using testing::helper;
using testing::run;
using testing::wait_for_pid;
using testing::watch_name;

constexpr std::size_t FLOOD_BYTES = 100'000'000;

// Where bytes first differ from the helper's flood pattern (byte i is i % 251); its size if
// nowhere. Compared a whole number of periods at a time, since a byte-by-byte loop over a flood
// takes most of a minute in the sanitizer builds.
std::size_t first_wrong_byte(const std::string& bytes) {
  constexpr std::size_t PERIOD = 251;
  static const std::string periods = [] {
    std::string pattern(PERIOD * 4096, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % PERIOD);
    return pattern;
  }();
  const std::string_view all(bytes);
  for (std::size_t at = 0; at < all.size(); at += periods.size()) {
    const std::string_view part = all.substr(at, periods.size());
    if (part == std::string_view(periods).substr(0, part.size())) continue;
    for (std::size_t i = at;; ++i) {
      if (all[i] != static_cast<char>(i % PERIOD)) return i;
    }
  }
  return all.size();
}

// Runs of a program that leaves a process behind, which the helper names in a pid file.
class CliCommandLeftProcessTest : public ::testing::Test {
 protected:
  // The helper with args, told to write the left process's pid to a fresh file.
  CliCommand leaving(std::initializer_list<std::string_view> args) {
    std::filesystem::remove(pid_file_);
    return helper(args).args({"--pid-file", pid_file_text_});
  }
  // The process the last run left has ended, or ends within a generous bound.
  void expect_left_process_ends() {
    const std::int64_t left = wait_for_pid(pid_file_);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(process_ends(left));
  }

  const ScratchDir dir_;
  const std::filesystem::path pid_file_ = dir_.path() / "left.pid";
  const std::string pid_file_text_ = pid_file_.string();
};

TEST(CliCommandTest, RecordsArgumentsSettingsAndLimit) {
  CliCommand command{"/bin/tool"};
  command.arg("one").args({"two", "three"}).env("A", "1").env("B", "2").timeout(250ms);
  EXPECT_EQ(command.program(), std::filesystem::path("/bin/tool"));
  EXPECT_EQ(command.arguments(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(command.settings(),
            (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(command.time_limit(), std::optional(250ms));
}

TEST(CliCommandTest, ReportsExitCodesAndBothStreams) {
  for (ExitWatch watch : BOTH_WATCHES) {
    for (const char* code : {"0", "3", "7", "255"}) {
      SCOPED_TRACE(std::string(code) + " (" + watch_name(watch) + ")");
      const RunResult result = run(helper({"exit", code}), watch);
      EXPECT_EQ(result.code, std::stoi(code));
      EXPECT_FALSE(result.signal);
      EXPECT_FALSE(result.timed_out);
      EXPECT_FALSE(result.leaked);
      EXPECT_EQ(result.stdout_bytes, "out");
      EXPECT_EQ(result.stderr_bytes, "err");
    }
  }
}

TEST(CliCommandTest, CannotRunAMissingProgram) {
  const ScratchDir dir;
  const RunOutput output =
      detail::run_process(CliCommand(dir.path() / "missing.exe"), base::NO_NATIVE_HANDLE);
  EXPECT_FALSE(output.result);
  EXPECT_EQ(output.error, std::errc::no_such_file_or_directory) << output.error.message();
}

TEST(CliCommandTest, SettingsApplyOnTopOfTheInheritedEnvironment) {
  std::vector<std::string> inherited;
  // Windows keeps its per-drive directories as entries that start with '=': not settings.
  for (const std::string& entry : base::own_environment()) {
    if (entry.front() != '=') inherited.push_back(entry);
  }
  // PATH, as inherited: a variable that the system leaves as the parent gave it (Wine sets some,
  // such as CommonProgramFiles, anew in every process).
  const auto path = std::find_if(inherited.begin(), inherited.end(), [](const std::string& entry) {
    return base::names_variable(entry, "PATH");
  });
  if (path == inherited.end()) GTEST_SKIP() << "no inherited PATH to watch";
  const std::string overridden = path->substr(0, path->find('='));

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
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(),
                      std::back_inserter(missing));
  std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(extra, std::vector<std::string>{});
}

TEST(CliCommandTest, StandardInputIsAtEndOfFile) {
  // The limit only turns a runner that leaves standard input open into a failure, not a hang.
  const RunResult result = run(helper({"stdin"}).timeout(60s));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stdout_bytes, "stdin 0 bytes\n");
}

// Bytes given are read whole, every value of a byte among them, and then end of file.
TEST(CliCommandTest, StandardInputGivesTheBytesThenEndOfFile) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += std::string(INPUT_BYTES_AT_MOST - bytes.size(), 'x');
  const RunResult result = run(helper({"stdin"}).input(bytes).timeout(60s));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.stdout_bytes, "stdin 4096 bytes\n" + bytes);

  const RunOutput refused =
      detail::run_process(helper({"stdin"}).input(bytes + "y"), base::NO_NATIVE_HANDLE);
  EXPECT_EQ(refused.error, std::errc::argument_list_too_long);
}

TEST(CliCommandTest, RunsInTheDirectoryGiven) {
  const ScratchDir scratch;
  const std::filesystem::path dir = scratch.path() / "run here";
  std::filesystem::create_directories(dir);
  const RunResult result = run(helper({"cwd"}).directory(dir));
  ASSERT_TRUE(result.stdout_bytes.ends_with('\n')) << result.stdout_bytes;
  const std::string printed = result.stdout_bytes.substr(0, result.stdout_bytes.size() - 1);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(
      std::filesystem::path(std::u8string(printed.begin(), printed.end())), dir, error))
      << printed;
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
    EXPECT_EQ(first_wrong_byte(flooded), FLOOD_BYTES);
  }
}

TEST_F(CliCommandLeftProcessTest, TimeLimitEndsEverythingTheProgramStarted) {
  for (ExitWatch watch : BOTH_WATCHES) {
    SCOPED_TRACE(watch_name(watch));
    // The helper says "before" once a process it started holds the pipes; had the kill spared
    // that process, the streams would stay open until the grace period gave up on them.
    const RunResult result = run(leaving({"hold-in-group", "60000"}).timeout(1s), watch);
    EXPECT_TRUE(result.timed_out);
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.stdout_bytes, "before\n");
    EXPECT_FALSE(result.streams_abandoned);
    EXPECT_LT(result.elapsed, 1s + detail::STREAM_GRACE);
    expect_left_process_ends();
  }
}

TEST(CliCommandTest, WaitsForAGrandchildHoldingThePipes) {
  const RunResult result = run(helper({"grandchild", "300"}));
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.leaked);
  EXPECT_EQ(result.stdout_bytes, "leader done\ngrandchild done\n");
}

TEST_F(CliCommandLeftProcessTest, StopsReadingAGraceAfterTheExitWhenALeftProcessHoldsTheOutput) {
  for (ExitWatch watch : BOTH_WATCHES) {
    SCOPED_TRACE(watch_name(watch));
    const RunResult result = run(leaving({"grandchild", "60000"}), watch);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.leaked);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.streams_abandoned);
    EXPECT_EQ(result.stdout_bytes, "leader done\n");
    // Far below the left process's minute: the run did not wait it out.
    EXPECT_GE(result.elapsed, detail::EXIT_GRACE);
    EXPECT_LT(result.elapsed, detail::EXIT_GRACE + 10s);
    // Started by the program, so within reach: it does not outlive the run.
    expect_left_process_ends();
  }
}

// The end of the grace is a moment on the clock, not a sign that the output has been read: a
// reader held up past it (a loaded machine, a busy system server) still gets every byte that the
// program wrote before it exited. A grace of nothing is the reader at its latest: the exit is
// seen and reading stops at once. More than a pipe's buffer is written, so the last of it is still
// in the pipe when the program exits, and a process it started keeps the pipes open meanwhile.
TEST_F(CliCommandLeftProcessTest, ReadingStopsOnlyOnceWhatWasWrittenBeforeTheExitIsTaken) {
  constexpr std::size_t WRITTEN = std::size_t{1} << 20;
  constexpr int ROUNDS = 10;
  const std::string written = std::to_string(WRITTEN);
  for (ExitWatch watch : BOTH_WATCHES) {
    for (const auto grace : {0ms, detail::EXIT_GRACE}) {
      for (int round = 0; round < (grace == 0ms ? ROUNDS : 1); ++round) {
        SCOPED_TRACE(std::string(watch_name(watch)) + ", grace " + std::to_string(grace.count()) +
                     " ms, round " + std::to_string(round));
        const RunResult result =
            run(leaving({"grandchild", "60000", "--flood", written}), watch, grace);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.stdout_bytes, "leader done\n");
        EXPECT_EQ(result.stderr_bytes.size(), WRITTEN);
        EXPECT_EQ(first_wrong_byte(result.stderr_bytes), result.stderr_bytes.size());
        EXPECT_TRUE(result.leaked);
        // The process left holding the pipes held up nothing past the grace.
        EXPECT_LT(result.elapsed, grace + 10s);
        expect_left_process_ends();
      }
    }
  }
}

TEST(CliCommandTest, ConcurrentRunsInheritNoPipesOfEachOther) {
  // A long-lived run started alongside a short one must not get the short one's pipe ends: if it
  // did, it would hold them past the grace after the short one's exit, which would then leak. The
  // long run outlasts the short one's start and grace even on a loaded machine; its limit only
  // turns a hang into a failure.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunResult long_lived;
    std::thread other([&long_lived] { long_lived = run(helper({"sleep", "4000"}).timeout(60s)); });
    const RunResult short_run = run(helper({"exit", "0"}));
    other.join();
    EXPECT_EQ(short_run.code, 0);
    EXPECT_EQ(short_run.stdout_bytes, "out");
    EXPECT_FALSE(short_run.leaked);
    EXPECT_EQ(long_lived.code, 0);
    EXPECT_EQ(long_lived.stdout_bytes, "before\n");
  }
}

TEST_F(CliCommandLeftProcessTest, CancellationEndsEverythingAndWritesTheTranscript) {
  base::testing::Raisable cancel;
  harness::detail::CheckContext context;
  context.cancel_handle = cancel.handle();
  // Cancels once the process that the run leaves exists, as an interrupt mid-run would.
  CliCommand command = leaving({"hold-in-group", "60000"});
  std::thread canceller([&] {
    wait_for_pid(pid_file_);
    cancel.raise();
  });
  const auto started = std::chrono::steady_clock::now();
  RunOutput output;
  {
    const harness::detail::ScopedCheck running(context);
    output = command.output();
  }
  canceller.join();

  EXPECT_FALSE(output.result);
  EXPECT_EQ(output.error, std::errc::operation_canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_NE(context.output.find("\n  cancelled, process group killed\n"), std::string::npos)
      << context.output;
  expect_left_process_ends();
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
  // A kill at the limit is told as such, before the signal that did it.
  const auto killed = [&ended] {
    RunOutput output = ended(1, SIGTERM, true, false);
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
      {"limit", killed(), "killed at the time limit of 300 ms, exit code 1" + sizes},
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
    std::size_t out_left_out = 0;  // what the run itself left out of the middle of `out`
  };
  const Row rows[] = {
      {"nothing printed", "", "", ""},
      {"a stream the run cut: what it left out counts too", edge + edge, "",
       "  stdout:\n    " + edge + "\n    [... 1000 bytes left out ...]\n    " + edge +
           "\n    \\ no line break at the end\n",
       1000},
      {"a cut stream shorter than both edges", "headtail", "",
       "  stdout:\n    head\n    [... 7 bytes left out ...]\n    tail\n    \\ no line break at the "
       "end\n",
       7},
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
    result.stdout_left_out = row.out_left_out;
    result.stderr_bytes = row.err;
    const std::string text = transcript(command, RunOutput{result, {}});
    const std::string sizes = "stdout " + std::to_string(row.out.size() + row.out_left_out) +
                              " bytes, stderr " + std::to_string(row.err.size()) + " bytes\n";
    const std::size_t at = text.find(sizes);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + sizes.size()), row.shown);
  }
}

// A stream in a failure message: whole up to the bound, then its two halves around the count of
// what was left out, never a character split.
TEST(CliCommandTest, ShownStreamsKeepTheirEndsPastTheBound) {
  const std::size_t half = SHOWN_STREAM_BYTES / 2;
  const std::string euro = "\xE2\x82\xAC";
  struct Row {
    std::string_view name;
    std::string stream;
    std::string shown;
  };
  const Row rows[] = {
      {"short", "a few lines\n", "a few lines\n"},
      {"exactly the bound", std::string(SHOWN_STREAM_BYTES, 'x'),
       std::string(SHOWN_STREAM_BYTES, 'x')},
      {"one byte over", std::string(half, 'h') + "m" + std::string(half, 't'),
       std::string(half, 'h') + "[... 1 bytes left out ...]" + std::string(half, 't')},
      {"cuts that would split a character",
       std::string(half - 1, 'h') + euro + std::string(10, 'm') + euro + std::string(half - 2, 't'),
       std::string(half - 1, 'h') + "[... 16 bytes left out ...]" + std::string(half - 2, 't')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(shown(row.stream) == row.shown) << shown(row.stream).size();
  }
}

// A command that keeps at most so much of each stream: memory stays bounded, the transcript and
// the outcome say what was left out.
TEST(CliCommandTest, KeepsTheEndsOfAStreamLongerThanItKeeps) {
  CliCommand command = helper({"flood", "100000", "stderr"});
  command.keep_at_most(1000);
  const RunResult result = run(command);
  EXPECT_EQ(result.stderr_bytes.size(), 1000u);
  EXPECT_EQ(result.stderr_left_out, 99'000u);
  EXPECT_NE(transcript(command, RunOutput{result, {}}).find("stderr 100000 bytes"),
            std::string::npos);
  EXPECT_NE(CliOutcome::from(result).err.find("\n[... 99000 bytes left out ...]\n"),
            std::string::npos);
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
