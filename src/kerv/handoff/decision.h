#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Whether and how a run hands over to a newer copy of kerv: the one place that decides it.
namespace kerv {

// A handoff child that found a newer copy exits with this: its chain root re-resolves and starts
// that one.
inline constexpr int HANDOFF_DEFER_EXIT_CODE = 42;

// What a run's environment says about handing over.
struct HandoffFlags {
  bool handoff_child = false;     // KERV_HANDOFF_CHILD=1: started by a chain root
  bool under_wrapper = false;     // KERV_UNDER_WRAPPER=1: a wrapper handles handoffs
  bool trampoline_guard = false;  // QEL_TRAMPOLINE_GUARD=1: already forwarded once
};

// What a run is, as far as handing over goes: a poll keeps its registration and so never replaces
// itself; every other command line is the newer copy's to read.
enum class CommandKind { poll, other };

enum class HandoffAction {
  none,        // this copy does the work
  trampoline,  // replace this process with the target, same arguments
  bubble,      // a handoff child: exit HANDOFF_DEFER_EXIT_CODE so its chain root starts the target
  defer,       // under a wrapper: exit EXIT_CODE_DEFERRED and leave the handoff to the wrapper
  relay,       // run the target as a child on the same standard streams and wait for it
};

// A run's handoff, resolved once at its start: what to do, and the newer copy when one is pending.
struct Handoff {
  HandoffAction action = HandoffAction::none;
  std::optional<std::filesystem::path> target;
};

// The kind of the command line after the program name.
CommandKind command_kind(const std::vector<std::string>& arguments) noexcept;

// The handoff for a run of command with flags, given whether a newer copy is pending. Pure.
HandoffAction decide_handoff(const HandoffFlags& flags, CommandKind command,
                             bool target_pending) noexcept;

}  // namespace kerv
