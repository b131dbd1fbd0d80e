#pragma once

#include <span>

#include "harness/harness.h"

namespace checks {

// The checks of every run, in ascending byte order of their names.
std::span<const harness::Entry* const> registry() noexcept;

}  // namespace checks
