#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kerv/cli/environment.h"
#include "kerv/handoff/decision.h"

// kerv's commands, one row each: a new command is a file of its own in cli/ and a row in
// commands.cpp.
namespace kerv {

// What a command runs with.
struct CommandContext {
  const KervEnvironment& environment;
  const Handoff& handoff;                     // resolved once, before the command line was read
  const std::vector<std::string>& arguments;  // the command line after the program
  const CLI::App& app;                        // the whole command line's parser, for help
};

// A command's run, bound to where its options were parsed to.
using CommandRun = std::function<int(const CommandContext&)>;

struct Command {
  const char* name;
  const char* help;
  // Declares the command's options and arguments on its subcommand and gives the run that reads
  // them once the command line is parsed.
  CommandRun (*add_options)(CLI::App& command);
};

// Each command's options and run (its row's add_options), in the file of its name.
CommandRun add_whoami_options(CLI::App& command);
CommandRun add_list_options(CLI::App& command);
CommandRun add_send_options(CLI::App& command);
CommandRun add_poll_options(CLI::App& command);
CommandRun add_prune_options(CLI::App& command);

// Every command, in the order help lists them.
std::span<const Command> commands();

// The usage lines that help ends with, one a command in the order of the table, each made from
// the options its row declared on app's subcommand of its name.
std::string command_usage(const CLI::App& app);

}  // namespace kerv
