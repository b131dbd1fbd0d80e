#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

// What the fixtures need from the platform.
namespace support::detail {

// The system's temporary directory, made absolute: on POSIX systems TMPDIR when set and not empty,
// else /tmp; on Windows what GetTempPathW gives (TMP, TEMP, USERPROFILE, the Windows directory).
std::filesystem::path system_temp_dir(std::error_code& error);

// Creates a new directory, private to the user, directly under `parent`, named ".tmp" and random
// characters; atomic, so two callers never get the same one.
std::optional<std::filesystem::path> make_unique_dir(const std::filesystem::path& parent,
                                                     std::error_code& error);

// Removes `path` and everything under it without following a link or junction found below it (the
// link goes, what it points to stays); what cannot be removed stays, and no error is reported.
void remove_tree(const std::filesystem::path& path) noexcept;

// Opens `file` for binary writing, created or emptied; nullptr with errno set when it cannot be.
std::FILE* open_for_writing(const std::filesystem::path& file);

}  // namespace support::detail
