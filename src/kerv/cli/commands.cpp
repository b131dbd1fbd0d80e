#include "kerv/cli/commands.h"

#include <iostream>

#include "kerv/cli/exit_codes.h"

namespace kerv {

// Each command's options and run, in the file of its name.
CommandRun add_whoami_options(CLI::App& command);
CommandRun add_list_options(CLI::App& command);
CommandRun add_send_options(CLI::App& command);
CommandRun add_poll_options(CLI::App& command);
CommandRun add_prune_options(CLI::App& command);

namespace {

CommandRun add_help_options(CLI::App&) {
  return [](const CommandContext& context) {
    std::cout << context.app.help() << std::flush;
    return EXIT_CODE_OK;
  };
}

const Command COMMANDS[] = {
    {"help", "Show this help", add_help_options},
    {"whoami", "Print the KERV_ID this tool runs as", add_whoami_options},
    {"list", "Show the online listeners", add_list_options},
    {"send", "Send TEXT, or standard input, to listener NAME; prints its id", add_send_options},
    {"poll", "Listen as NAME: print each message as one JSON line", add_poll_options},
    {"prune", "Remove delivered messages of listener NAME, all but the newest N of them",
     add_prune_options},
};

}  // namespace

const char* const COMMAND_USAGE =
    "Commands:\n"
    "  kerv whoami\n"
    "  kerv list [--all] [--json]\n"
    "  kerv send NAME [TEXT...]\n"
    "  kerv poll NAME listen [--once] [--psyche] [--pulse-interval SECONDS] [--setup]\n"
    "  kerv prune NAME --keep N\n"
    "  kerv help";

std::span<const Command> commands() { return COMMANDS; }

}  // namespace kerv
