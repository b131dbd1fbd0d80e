#include "kerv/cli/commands.h"

#include <iostream>
#include <string>

#include "kerv/cli/exit_codes.h"

namespace kerv {

namespace {

// Declares no options; the text is made only when the command runs, from the full parser in the
// context.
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

std::span<const Command> commands() { return COMMANDS; }

std::string command_usage(const CLI::App& app) {
  std::string usage = "Commands:";
  for (const Command& command : commands()) {
    // CLI11 throws here when app lacks the subcommand, so every row must be added to app first.
    const CLI::App* parser = app.get_subcommand(command.name);
    usage += std::string("\n  kerv ") + command.name;
    for (const CLI::Option* option : parser->get_options()) {
      // CLI11 gives each subcommand its own help flag, which would otherwise repeat on every line.
      if (option == parser->get_help_ptr()) continue;
      std::string word = option->get_name(option->get_positional());
      if (option->get_positional() && option->get_expected_max() > 1) word += "...";
      // The value's name, without the checks that CLI11 adds after a colon; a flag has none.
      const std::string type = option->get_type_name();
      // With no colon, find gives npos and substr keeps the whole name.
      const std::string value = type.substr(0, type.find(':'));
      if (!option->get_positional() && !value.empty()) word += " " + value;
      // A required NAME stays bare, while an optional TEXT taking several values becomes
      // [TEXT...].
      usage += " " + (option->get_required() ? word : "[" + word + "]");
    }
  }
  return usage;
}

}  // namespace kerv
