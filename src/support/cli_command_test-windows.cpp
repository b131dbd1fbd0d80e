#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"
#include "support/cli_command.h"
#include "support/run_process.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The helper's path as a Windows program takes it: a cross build names it from the build
// machine's root, which Wine maps to drive Z:.
fs::path helper() {
  std::string text = WINDOWS_PROCESS_HELPER_PATH;
  if (!text.empty() && text.front() == '/') text = "Z:" + text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return fs::path(text);
}

RunResult run(const CliCommand& command, base::NativeHandle cancel = base::NO_NATIVE_HANDLE) {
  RunOutput output = detail::run_process(command, cancel);
  if (!output) ADD_FAILURE() << "run failed: " << output.error.message();
  return output ? *output.result : RunResult{};
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(bytes.substr(start, end - start));
  }
  return words;
}

bool process_ended(DWORD pid) {
  const base::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  // Gone already, or ends within a generous bound.
  return !process || ::WaitForSingleObject(process.get(), 10'000) == WAIT_OBJECT_0;
}

TEST(CliCommandWindowsTest, QuotesEveryArgumentSoTheRuntimeReadsItBack) {
  const std::vector<std::string> words{
      "plain",
      "",
      "two words",
      "tab\there",
      "line\nbreak",
      R"(a"quote)",
      R"(")",
      R"(back\slash)",
      R"(trailing\)",
      R"(trailing two\\)",
      R"(space then trailing \)",
      R"(slash before quote\")",
      R"(two slashes before quote\\")",
      R"(\\server\share\)",
      R"(C:\Program Files\kerv.exe)",
      "  ",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
  };
  CliCommand command(helper());
  command.arg("argv");
  for (const std::string& word : words) command.arg(word);
  const RunResult result = run(command);
  EXPECT_EQ(result.code, 0);
  const std::vector<std::string> got = split_nul(result.stdout_bytes);
  ASSERT_EQ(got.size(), words.size()) << result.stdout_bytes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE("argument " + std::to_string(i));
    EXPECT_EQ(got[i], words[i]);
  }
}

TEST(CliCommandWindowsTest, SettingReplacesAnInheritedNameOfAnyCase) {
  // PATH is inherited under whatever case the system gave it; a setting in other letters must
  // replace it, not add a second entry the program might read instead.
  CliCommand command(helper());
  command.arg("env").env("pAtH", "replaced").env("HANDOFF_NEW", "a").env("handoff_new", "b");
  const RunResult result = run(command);
  EXPECT_EQ(result.code, 0);
  const std::vector<std::string> entries = split_nul(result.stdout_bytes);
  std::vector<std::string> path_entries;
  std::vector<std::string> new_entries;
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const std::string& entry : entries) {
    const std::string name = upper(entry.substr(0, entry.find('=', 1)));
    if (name == "PATH") path_entries.push_back(entry);
    if (name == "HANDOFF_NEW") new_entries.push_back(entry);
  }
  ASSERT_EQ(path_entries.size(), 1U) << result.stdout_bytes;
  EXPECT_EQ(path_entries[0].substr(path_entries[0].find('=')), "=replaced");
  ASSERT_EQ(new_entries.size(), 1U);
  EXPECT_EQ(new_entries[0].substr(new_entries[0].find('=')), "=b");
}

TEST(CliCommandWindowsTest, ExitCodeStreamsAndStandardInput) {
  const RunResult exited = run(CliCommand(helper()).args({"exit", "7"}));
  EXPECT_EQ(exited.code, 7);
  EXPECT_EQ(exited.stdout_bytes, "out");
  EXPECT_EQ(exited.stderr_bytes, "err");
  EXPECT_FALSE(exited.signal);
  EXPECT_FALSE(exited.timed_out);

  const RunResult input = run(CliCommand(helper()).arg("stdin"));
  EXPECT_EQ(input.stdout_bytes, "stdin 0 bytes\n");

  const RunOutput missing = detail::run_process(CliCommand(helper().parent_path() / "missing.exe"),
                                                base::NO_NATIVE_HANDLE);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory) << missing.error.message();
}

TEST(CliCommandWindowsTest, TimeLimitEndsTheGrandchildThroughTheJob) {
  // The grandchild holds the output for a minute; only ending the whole job closes the pipes.
  const RunResult result =
      run(CliCommand(helper()).args({"grandchild", "60000", "60000"}).timeout(1500ms));
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.killed);
  EXPECT_EQ(result.code, 1);
  EXPECT_FALSE(result.streams_abandoned);
  EXPECT_LT(result.elapsed, 1500ms + detail::STREAM_GRACE);
  const std::string said = result.stdout_bytes;
  ASSERT_EQ(said.rfind("grandchild ", 0), 0U) << said;
  EXPECT_TRUE(process_ended(static_cast<DWORD>(std::stoul(said.substr(11)))));
}

TEST(CliCommandWindowsTest, StopsReadingAGraceAfterTheExitWhenALeftProcessHoldsTheOutput) {
  const RunResult result = run(CliCommand(helper()).args({"grandchild", "60000", "0"}));
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(result.leaked);
  EXPECT_FALSE(result.timed_out);
  EXPECT_GE(result.elapsed, detail::EXIT_GRACE);
  EXPECT_LT(result.elapsed, detail::EXIT_GRACE + 10s);
  const std::string said = result.stdout_bytes;
  ASSERT_EQ(said.rfind("grandchild ", 0), 0U) << said;
  EXPECT_TRUE(process_ended(static_cast<DWORD>(std::stoul(said.substr(11)))));
}

TEST(CliCommandWindowsTest, ConcurrentRunsInheritNoHandlesOfEachOther) {
  // A long-lived run started alongside a short one must not get the short one's pipe ends: if it
  // did, the short run would see no end of file until the grace after its exit, and leak.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunResult long_lived;
    std::thread other([&long_lived] {
      long_lived = run(CliCommand(helper()).args({"sleep", "2000"}).timeout(8000ms));
    });
    const RunResult short_run = run(CliCommand(helper()).args({"exit", "0"}));
    other.join();
    EXPECT_EQ(short_run.code, 0);
    EXPECT_FALSE(short_run.leaked);
    EXPECT_LT(short_run.elapsed, detail::EXIT_GRACE);
    EXPECT_EQ(long_lived.code, 0);
  }
}

TEST(CliCommandWindowsTest, CancelEventEndsTheRun) {
  const base::UniqueHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(cancel);
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(500ms);
    ::SetEvent(cancel.get());
  });
  const auto started = std::chrono::steady_clock::now();
  const RunOutput output = detail::run_process(
      CliCommand(helper()).args({"grandchild", "60000", "60000"}), cancel.get());
  canceller.join();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error, std::errc::operation_canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace support
