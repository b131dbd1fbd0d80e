#pragma once

// The kerv program: forwards to a pending handoff, then parses its command line and runs the
// command. The process's exit code.
namespace kerv {

int run_kerv(int argc, char** argv);

}  // namespace kerv
