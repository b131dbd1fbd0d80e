/*
 * Gives commands one gate for their listener name: a refusal is explained on standard error and
 * returned as an exit code, while nullopt lets the command go on.
 */
#include "kerv/cli/listener_argument.h"

#include <iostream>

#include "kerv/cli/exit_codes.h"
#include "kerv/spool/layout.h"

namespace kerv {

std::optional<int> refuse_listener_argument(const KervEnvironment& environment,
                                            const std::string& name) {
  // Tested first, so a bad name is a usage error even without a home.
  if (!is_valid_listener_name(name)) {
    std::cerr << "invalid listener name '" << name
              << "': use 1 to 64 of A-Z a-z 0-9 . _ -, not beginning with '.'" << std::endl;
    return EXIT_CODE_USAGE;
  }
  if (environment.qel_home.empty()) {
    std::cerr << "cannot find listeners: neither QEL_HOME nor HOME is set" << std::endl;
    return EXIT_CODE_ERROR;
  }
  return std::nullopt;
}

}  // namespace kerv
