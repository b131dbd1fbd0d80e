#pragma once

#include <span>
#include <string_view>

#include "harness/harness.h"

// The contract checks that `--thorough` runs beside the registry's: the handoff contract case by
// case, where the registry's checks pin it at a handful of points. Each case is a row of a table
// that one body runs, named "contract::FAMILY::CASE".
namespace contract {

// The flag that brings the contract checks into a run (--thorough).
inline constexpr std::string_view THOROUGH_FLAG = "thorough";

// Every contract check, family by family, each family in its table's order.
std::span<const harness::Entry* const> registry();

// The flag that adds them to a run of the checks, against the same kerv.exe.
const harness::FlaggedRegistry& thorough();

}  // namespace contract
