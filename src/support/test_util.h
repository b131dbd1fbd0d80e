#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace support::testing
