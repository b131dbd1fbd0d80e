#pragma once

#include <optional>
#include <string>

#include "kerv/cli/environment.h"

namespace kerv {

// The one check of a command's listener NAME and of where listeners are kept. The exit code when
// name cannot name a listener here, after saying why on standard error: EXIT_CODE_USAGE when it
// is not a listener name, EXIT_CODE_ERROR when neither QEL_HOME nor HOME is set. Nothing when it
// can.
std::optional<int> refuse_listener_argument(const KervEnvironment& environment,
                                            const std::string& name);

}  // namespace kerv
