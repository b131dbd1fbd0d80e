#pragma once

#include <optional>
#include <string>
#include <vector>

// The faulty kerv's command line as it reads it, written once: the double reads its run by it,
// and the self-test's rows take from it what the double says to a command line it refuses or
// that asks for help, rather than typing it again.
namespace faulty_kerv {

// The command a run asks for, and its options.
struct Command {
  enum class Kind { whoami, list, poll } kind = Kind::whoami;
  bool all = false;  // list --all
  std::string name;  // poll NAME listen
  bool once = false;
  bool psyche = false;
  unsigned pulse_interval = 60;
};

// What the double says and how it ends when it does not run a command: a usage error, or help
// (help_asked; the double writes the help on standard output, or commits a fault of it).
struct Refused {
  int code = 0;
  std::string out;
  std::string err;
  bool help_asked = false;
};

// `args` (after the program's name) read as the double reads them: the command, or why none runs.
struct ReadCommand {
  std::optional<Command> command;
  Refused refused;
};
ReadCommand read_command(const std::vector<std::string>& args);

}  // namespace faulty_kerv
