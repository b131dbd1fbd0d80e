#pragma once

#include <filesystem>
#include <string_view>

// The plugin manifest in a fixture home, as the checks that launch kerv write it.
namespace checks {

// A well-formed manifest whose only plugin is not the one kerv looks for.
inline constexpr std::string_view MANIFEST_WITHOUT_PLUGIN =
    R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";

// Writes the manifest text into the home (support::manifest_file), ending the check with the unwrap
// message on failure.
void write_manifest(const std::filesystem::path& home, std::string_view text);

}  // namespace checks
