#pragma once

#include <string>
#include <vector>

#include "kerv/environment.h"

// Whether and how a run hands over to a newer copy of kerv: the one place that decides it.
namespace kerv {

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

// The kind of the command line after the program name.
CommandKind command_kind(const std::vector<std::string>& arguments) noexcept;

// The handoff for a run of command in environment, given whether a newer copy is pending. Pure.
HandoffAction decide_handoff(const KervEnvironment& environment, CommandKind command,
                             bool target_pending) noexcept;

}  // namespace kerv
