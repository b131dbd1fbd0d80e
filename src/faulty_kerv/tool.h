#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "faulty_kerv/faults.h"

// The faulty kerv's commands (whoami, list, poll, --help), its handover and the followers it
// leaves, committing one fault.
namespace faulty_kerv {

// Runs the command line `args` (after the program's name) as kerv would, committing `fault`;
// returns the exit code. A run that forwards does not return where the system replaces processes.
int run_tool(Fault fault, std::vector<std::string> args);

// The first argument that makes a run of this program a follower: a copy that another run started
// in the place of a forked child.
inline constexpr std::string_view FOLLOWER = "--fault-follower";

// Runs a follower: `args` begin with FOLLOWER. Returns its exit code.
int run_follower(const std::vector<std::string>& args);

// Says a line on standard error at once, in one piece.
void say_error(std::string_view line);

}  // namespace faulty_kerv
