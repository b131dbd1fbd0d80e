#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/native_handle.h"

// The manifest rule as the tool applies it: what the self-test's rows read of its cases, and the
// one piece that each system builds its own way (manifest_cases-posix.cpp, -windows.cpp).
namespace contract {

// How the failure message of the manifest case `name` begins: the rule it stands for, what it
// builds and what it runs. The self-test's rows state the rest, what the double does. Empty for a
// name that no case has.
std::string manifest_case_setting(std::string_view name);

// Why no manifest that kerv cannot read can be made here, or nothing when one can. Its case is
// registered ignored, with this reason, where it cannot be built.
std::optional<std::string_view> unreadable_manifest_unavailable();

// Keeps other programs from reading a file for as long as it lives: mode 000 on POSIX systems (for
// every user but one that reads past file modes), held open without sharing on Windows.
class UnreadableFile {
 public:
  // Makes the existing `file` unreadable; nothing, and the error, when it cannot.
  static std::optional<UnreadableFile> make(const std::filesystem::path& file,
                                            std::error_code& error);

 private:
  explicit UnreadableFile(base::UniqueNative held) : held_(std::move(held)) {}
  base::UniqueNative held_;  // Windows: the handle that shares nothing
};

}  // namespace contract
