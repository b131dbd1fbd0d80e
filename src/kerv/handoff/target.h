#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Finding a pending handoff: a newer copy of kerv that the plugin host's manifest names.
namespace kerv {

// A manifest larger than this is not read at all.
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} * 1024 * 1024;

// {home}/.revuzar/plugins/installed_plugins.json
std::filesystem::path manifest_path(const std::filesystem::path& home);

// The qel@mirvox install path named by a manifest text, or nothing when the text is not standard
// JSON or names no install path.
std::optional<std::string> install_path_from_manifest(std::string_view text);

// The kerv.exe to hand the run over to: the install path's kerv.exe when it is a regular file this
// user may execute and is not running_exe. Nothing when home is empty or the manifest is missing,
// unreadable, not a regular file, oversized or malformed, or the install path is not absolute or
// holds a NUL byte (it names no directory).
// Never prints and never blocks.
std::optional<std::filesystem::path> find_pending_handoff(const std::filesystem::path& home,
                                                          const std::filesystem::path& running_exe);

}  // namespace kerv
