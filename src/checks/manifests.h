#pragma once

#include <string_view>

// Manifest texts that more than one group of checks writes into a fixture home.
namespace checks {

// A well-formed manifest whose only plugin is not the one kerv looks for.
inline constexpr std::string_view MANIFEST_WITHOUT_PLUGIN =
    R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";

}  // namespace checks
