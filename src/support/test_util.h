#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "harness/check.h"

// Shared by the support module's tests.
namespace support::testing {

// What a failed set-up step without a message of its own says before its error.
inline constexpr std::string_view UNWRAP = "called `Result::unwrap()` on an `Err` value: ";

// The fixture manifest around the install directory it names.
inline constexpr std::string_view MANIFEST_BEFORE_DIR =
    R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":")";
inline constexpr std::string_view MANIFEST_AFTER_DIR =
    R"(","version":"test-bin-b","scope":"user"}]}})";

// The message a check fails with in step, or nullopt when it does not fail.
template <class Step>
std::optional<std::string> failure_of(Step step) {
  try {
    step();
  } catch (const harness::CheckFailure& failure) {
    return failure.message();
  }
  return std::nullopt;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The state letter the kernel reports for `pid` (R, S, T, Z, ...), or '?' once it is gone.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

// Whether `pid` still runs (neither gone nor a zombie waiting for its new parent).
inline bool running(pid_t pid) {
  const char state = process_state(pid);
  return state != '?' && state != 'Z' && state != 'X';
}

// Whether `pid` ends, giving a SIGKILL time to take effect, within a generous bound.
inline bool ends(pid_t pid) {
  for (int attempt = 0; attempt < 1000 && running(pid); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running(pid);
}

}  // namespace support::testing
