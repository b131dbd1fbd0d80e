#include "kerv/handoff/decision.h"

namespace kerv {

CommandKind command_kind(const std::vector<std::string>& arguments) noexcept {
  return !arguments.empty() && arguments.front() == "poll" ? CommandKind::poll : CommandKind::other;
}

HandoffAction decide_handoff(const HandoffFlags& flags, CommandKind command,
                             bool target_pending) noexcept {
  if (!target_pending) return HandoffAction::none;
  if (command == CommandKind::other) {
    // The guard marks a run that was already forwarded once: forwarding again could loop.
    return flags.trampoline_guard ? HandoffAction::none : HandoffAction::trampoline;
  }
  // A handoff child's root is waiting to start the newer copy itself; a wrapper does the same.
  if (flags.handoff_child) return HandoffAction::bubble;
  if (flags.under_wrapper) return HandoffAction::defer;
  return HandoffAction::relay;
}

}  // namespace kerv
