#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "harness/harness.h"

namespace checks {

// The checks of every run, in ascending byte order of their names.
std::span<const harness::Entry* const> registry() noexcept;

// What a check runs of the tool under check: one of its commands (`help` for --help), or nothing
// of it (a check of the handoff library in this process, or an ignored one without a body).
enum class ToolRun { nothing, list, whoami, help, poll };

// The names of the checks that run `run`, in the registry's order, as its table says. The
// self-test's rows hold the table to the bodies: a fault of a command fails exactly its checks.
std::vector<std::string_view> checks_running(ToolRun run);

}  // namespace checks
