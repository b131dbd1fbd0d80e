/*
 * Prints the kerv_id taken from the environment, or fails with a hint on standard error when there
 * is none.
 */
#include <iostream>

#include "kerv/cli/commands.h"
#include "kerv/cli/exit_codes.h"

namespace kerv {

CommandRun add_whoami_options(CLI::App&) {
  return [](const CommandContext& context) {
    if (!context.environment.kerv_id) {
      std::cerr << "not registered: set KERV_ID" << std::endl;
      return EXIT_CODE_ERROR;
    }
    std::cout << *context.environment.kerv_id << std::endl;
    return EXIT_CODE_OK;
  };
}

}  // namespace kerv
