#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "base/testing/scratch.h"
#include "support/cli_command.h"
#include "support/run_process.h"

// Runs of the process helper, for the runner's tests on every system.
namespace support::testing {

// The exit is watched two ways where the system has a process descriptor; Windows has one way.
inline constexpr detail::ExitWatch BOTH_WATCHES[] = {detail::ExitWatch::descriptor,
                                                     detail::ExitWatch::polling};

inline const char* watch_name(detail::ExitWatch watch) {
  return watch == detail::ExitWatch::polling ? "polling" : "descriptor";
}

// The process helper with args: one way a launched program behaves per subcommand.
inline CliCommand helper(std::initializer_list<std::string_view> args) {
  CliCommand command{PROCESS_HELPER_PATH};
  command.args(args);
  return command;
}

// The result of a run that must start and be waited for.
inline RunResult run(const CliCommand& command,
                     detail::ExitWatch watch = detail::ExitWatch::descriptor,
                     std::chrono::milliseconds exit_grace = detail::EXIT_GRACE) {
  RunOutput output = detail::run_process(command, base::NO_NATIVE_HANDLE, watch, exit_grace);
  EXPECT_FALSE(output.error) << output.error.message();
  return output.result.value_or(RunResult{});
}

// The pid that the helper wrote to pid_file, waiting for it to appear; 0 when it never did.
inline std::int64_t wait_for_pid(const std::filesystem::path& pid_file) {
  for (int attempt = 0; attempt < 6000 && !std::filesystem::exists(pid_file); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = base::testing::read_text(pid_file);
  return text.empty() ? 0 : std::stoll(text);
}

}  // namespace support::testing
