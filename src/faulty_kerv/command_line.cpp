/*
 * Reads a kerv command line into a Command or, when there is none to run, into the exit code and
 * texts to end with. CLI11 writes the options into the local Command while it parses; which
 * subcommand was given is asked afterwards.
 */
#include "faulty_kerv/command_line.h"

#include <CLI/CLI.hpp>
#include <sstream>

namespace faulty_kerv {

ReadCommand read_command(const std::vector<std::string>& args) {
  CLI::App app{"Revuzar kerv messaging", "kerv"};
  app.require_subcommand(1);
  Command command;
  auto* whoami = app.add_subcommand("whoami", "Show the KERV_ID this tool speaks as");
  auto* list = app.add_subcommand("list", "List the online listeners");
  list->add_flag("--all", command.all, "Include offline listeners");
  auto* poll = app.add_subcommand("poll", "Wait for a listener's next message");
  // The check lets only "listen" through, so the value is not handed on.
  std::string mode;
  poll->add_option("name", command.name, "Listener name")->required();
  poll->add_option("mode", mode, "Poll mode")->required()->check(CLI::IsMember({"listen"}));
  poll->add_flag("--once", command.once, "Return after the first pulse");
  poll->add_flag("--psyche", command.psyche, "Pulse for a wrapper");
  poll->add_option("--pulse-interval", command.pulse_interval, "Seconds between pulses");

  // CallForHelp is itself a ParseError, so its handler must stand first for help_asked to be set.
  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::CallForHelp&) {
    return {std::nullopt, {.code = 0, .out = app.help(), .err = {}, .help_asked = true}};
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(error, out, err);
    return {std::nullopt, {.code = code, .out = out.str(), .err = err.str(), .help_asked = false}};
  }
  // A parse succeeds only with exactly one subcommand, so poll is what remains.
  command.kind = whoami->parsed() ? Command::Kind::whoami
                 : list->parsed() ? Command::Kind::list
                                  : Command::Kind::poll;
  return {command, {}};
}

}  // namespace faulty_kerv
