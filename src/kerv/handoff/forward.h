#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kerv/os/signal_channel.h"

// Handing a run over to a newer copy: replacing this process with it, or running it as a handoff
// child (a relay) and starting each newer copy in turn while one is pending.
namespace kerv {

// A chain root starts at most this many newer targets after its first before it gives up.
inline constexpr int MAX_HANDOFF_RESTARTS = 8;

// Replaces this process with target, same arguments, marked so that the target forwards no further.
// Returns only when target could not be run, after saying so on standard error.
void trampoline(const std::filesystem::path& target, const std::vector<std::string>& arguments);

// The poll that relays, as its newer copies get it.
struct RelayRun {
  std::string name;                    // the listener
  std::vector<std::string> arguments;  // the command line after the program
  std::filesystem::path home;          // where the newer copies are looked for again
  std::filesystem::path running_exe;
};

// How a relay ended.
struct Relayed {
  enum class End {
    exited,      // the run ends with code: a copy ended, or a stop came before one started
    serve_here,  // no copy is pending any more, or none could be started: this copy listens
    unsettled,   // MAX_HANDOFF_RESTARTS copies deferred in turn (said on standard error)
  };
  End end = End::serve_here;
  int code = 0;
};

// Runs target as a handoff child on this process's standard streams, passing stop signals on,
// and, while the child defers to a newer copy (HANDOFF_DEFER_EXIT_CODE) and one is pending, runs
// that one. Lines for standard error go through say.
Relayed relay(const RelayRun& run, std::filesystem::path target, SignalChannel& signals,
              const std::function<void(const std::string&)>& say);

}  // namespace kerv
