/*
 * Removes delivered messages of one listener, keeping as many as --keep asks for. The run checks
 * the name, opens the listener's directories and hands them to prune_delivered, stopping at the
 * first step that fails with a line on standard error. A success reports the count removed on
 * standard output.
 */
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>

#include "kerv/cli/commands.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/cli/listener_argument.h"
#include "kerv/spool/messages.h"

namespace kerv {

namespace {

struct PruneOptions {
  std::string name;
  // The option is required, so a parsed command line replaces this default.
  std::size_t keep = 0;
};

int prune(const KervEnvironment& environment, const PruneOptions& options) {
  const std::string& name = options.name;
  if (const auto refused = refuse_listener_argument(environment, name)) return *refused;
  const auto paths = ListenerPaths::of(environment.qel_home, name);
  SpoolFault fault;
  const auto dirs = ListenerDirs::open_registered(paths, fault);
  if (!dirs) {
    // An unknown listener gets a short line of its own; other faults carry their full message.
    if (fault.error == SpoolError::unknown_listener) {
      std::cerr << "no listener " << name << std::endl;
    } else {
      std::cerr << "cannot prune " << name << ": " << fault.message() << std::endl;
    }
    return EXIT_CODE_ERROR;
  }
  const auto removed = prune_delivered(*dirs, options.keep, fault);
  if (!removed) {
    std::cerr << "cannot prune " << name << ": " << fault.message() << std::endl;
    return EXIT_CODE_ERROR;
  }
  // Zero takes the plural as well: "removed 0 delivered messages", but "removed 1 delivered
  // message".
  std::cout << "removed " << *removed << " delivered message" << (*removed == 1 ? "" : "s")
            << " from " << name << std::endl;
  return EXIT_CODE_OK;
}

}  // namespace

CommandRun add_prune_options(CLI::App& command) {
  auto options = std::make_shared<PruneOptions>();
  command.add_option("NAME", options->name, "Listener name")->required();
  command.add_option("--keep", options->keep, "How many delivered messages to keep")
      ->type_name("N")
      ->required()
      ->check(CLI::NonNegativeNumber);
  return [options](const CommandContext& context) { return prune(context.environment, *options); };
}

}  // namespace kerv
