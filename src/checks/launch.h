#pragma once

#include <filesystem>
#include <string_view>

// Small helpers shared by the checks that launch kerv.
namespace checks {

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// {home}/.revuzar/plugins/installed_plugins.json
std::filesystem::path manifest_path(const std::filesystem::path& home);

// Writes the manifest text into the home, ending the check with the unwrap message on failure.
void write_manifest(const std::filesystem::path& home, std::string_view text);

}  // namespace checks
