#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kerv/environment.h"

namespace kerv {

// A chain root starts at most this many newer targets after its first before it gives up.
inline constexpr int MAX_HANDOFF_RESTARTS = 8;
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

// Listens as `name`: defers to a pending handoff (target, when one is pending), guards against a
// second live listener, registers, relays to a newer copy or delivers messages as they arrive. A
// stop signal ends every wait and write, with the registration's ready marker removed. The run's
// exit code.
int run_poll(const KervEnvironment& environment, const PollOptions& options,
             std::optional<std::filesystem::path> target);

}  // namespace kerv
