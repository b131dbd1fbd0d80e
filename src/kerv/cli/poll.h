#pragma once

#include <string>
#include <vector>

#include "kerv/cli/environment.h"
#include "kerv/handoff/decision.h"

namespace kerv {

inline constexpr double DEFAULT_PULSE_INTERVAL_SECONDS = 300.0;

// The command line of `poll NAME listen ...`.
struct PollOptions {
  std::string name;
  bool once = false;
  bool psyche = false;
  bool setup = false;
  double pulse_interval_seconds = DEFAULT_PULSE_INTERVAL_SECONDS;
  std::vector<std::string> arguments;  // the whole command line after the program, for a relay
};

// Listens as `name`: defers to a pending handoff as handoff says, guards against a second live
// listener, registers, relays to a newer copy or delivers messages as they arrive. A stop signal
// ends every wait and write, with the registration's ready marker removed. The run's exit code.
int run_poll(const KervEnvironment& environment, const PollOptions& options,
             const Handoff& handoff);

}  // namespace kerv
