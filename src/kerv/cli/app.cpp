#include "kerv/cli/app.h"

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/own_program.h"
#include "kerv/cli/commands.h"
#include "kerv/cli/environment.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/handoff/decision.h"
#include "kerv/handoff/forward.h"
#include "kerv/handoff/target.h"
#include "kerv/os/signal_channel.h"
#include "kerv/os/standard_streams.h"

namespace kerv {

namespace {

int run_command(const std::vector<std::string>& arguments) {
  const auto environment = KervEnvironment::from_process();

  // Forwarding comes before parsing: the newer copy owns its own command line. The handoff is
  // resolved here once; a poll settles it once its listener name is known.
  Handoff handoff;
  handoff.target = find_pending_handoff(environment.home, environment.running_exe);
  handoff.action =
      decide_handoff(environment.handoff, command_kind(arguments), handoff.target.has_value());
  if (handoff.action == HandoffAction::trampoline) trampoline(*handoff.target, arguments);

  CLI::App app{"Revuzar kerv messaging", "kerv"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string{"kerv "} + KERV_VERSION);
  std::vector<std::pair<CLI::App*, CommandRun>> runs;
  for (const Command& command : commands()) {
    auto* parser = app.add_subcommand(command.name, command.help);
    runs.emplace_back(parser, command.add_options(*parser));
  }
  app.footer(command_usage(app));

  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_CODE_OK : EXIT_CODE_USAGE;
  }

  const CommandContext context{environment, handoff, arguments, app};
  for (const auto& [parser, run] : runs) {
    if (parser->parsed()) return run(context);
  }
  return EXIT_CODE_USAGE;
}

}  // namespace

int run_kerv(int argc, char** argv) {
  restore_default_child_signal();
  occupy_closed_standard_streams();
  StandardStreams streams;
  const int code = run_command(base::program_arguments(argc, argv));
  // Output that never arrived is a failure, whatever the command made of its work.
  if (!streams.finish_output() && code == EXIT_CODE_OK) return EXIT_CODE_ERROR;
  return code;
}

}  // namespace kerv
