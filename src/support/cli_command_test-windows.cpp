#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scratch.h"
#include "base/unique_handle.h"
#include "support/cli_command.h"
#include "support/run_process.h"
#include "support/runner_testing.h"

// What the runner does that only Windows has: the command line that the C runtime parses back,
// variable names of any letter case, a thread that can be held. The rest is tested once, in
// cli_command_test.cpp.
namespace support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command-line helper's path as a Windows program takes it: a cross build names it from the
// build machine's root, which Wine maps to drive Z:.
fs::path argv_helper() {
  std::string text = WINDOWS_PROCESS_HELPER_PATH;
  if (!text.empty() && text.front() == '/') text = "Z:" + text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return fs::path(text);
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(bytes.substr(start, end - start));
  }
  return words;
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
  CliCommand command(argv_helper());
  command.arg("argv");
  for (const std::string& word : words) command.arg(word);
  const RunResult result = testing::run(command);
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
  const RunResult result = testing::run(testing::helper({"env"})
                                            .env("pAtH", "replaced")
                                            .env("HANDOFF_NEW", "a")
                                            .env("handoff_new", "b"));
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

// A reader held up (an overloaded system server delivers a completed read late) while the program
// writes and exits: Windows can hold the runner's thread itself, so the reader is as late as can
// be, and with no grace left reading stops the moment it wakes. What is in the pipe still arrives.
TEST(CliCommandWindowsTest, AReaderHeldUpPastTheExitLosesNothing) {
  constexpr std::size_t WRITTEN = 32 * 1024;  // within the pipe's buffer: the program exits
  const base::testing::ScratchDir dir;
  const auto pid_file = dir.path() / "left.pid";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(pid_file);
    base::UniqueHandle runner_thread;
    std::atomic<bool> named{false};
    RunResult result;
    std::thread runner([&] {
      HANDLE self = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
      runner_thread.reset(self);
      named = true;
      // The pid file appears before the helper writes: the flood comes while the thread is held.
      result = testing::run(
          testing::helper({"grandchild", "60000", "--pid-file", pid_file.string(), "--flood-after",
                           "500", "--flood", std::to_string(WRITTEN)}),
          detail::ExitWatch::descriptor, 0ms);
    });
    while (!named) std::this_thread::sleep_for(1ms);
    testing::wait_for_pid(pid_file);
    ASSERT_NE(::SuspendThread(runner_thread.get()), static_cast<DWORD>(-1));
    std::this_thread::sleep_for(2000ms);  // the program writes and exits meanwhile
    ::ResumeThread(runner_thread.get());
    runner.join();
    EXPECT_EQ(result.stdout_bytes, "leader done\n");
    EXPECT_EQ(result.stderr_bytes.size(), WRITTEN);
    EXPECT_TRUE(result.leaked);
  }
}

}  // namespace
}  // namespace support
