#pragma once

#include <array>
#include <string>
#include <string_view>

// How the double's trampoline says that the system could not start the copy it hands over to, a
// failure that a machine too busy to start programs can cause: the self-test reads it back.
namespace faulty_kerv {

// The ways it starts the copy: a spawn, or this system's way of replacing a process
// (base::REPLACE_PROCESS_VERB: an exec, or on Windows, which has none, a spawn).
inline constexpr std::array<std::string_view, 2> HANDOVER_VERBS{"spawn", "exec"};

// " VERB failed: ", the part of the line that names the failed start.
inline std::string handover_failed_mark(std::string_view verb) {
  return " " + std::string(verb) + " failed: ";
}

// "trampoline VERB failed: REASON".
inline std::string handover_failure(std::string_view verb, std::string_view reason) {
  return "trampoline" + handover_failed_mark(verb) + std::string(reason);
}

}  // namespace faulty_kerv
