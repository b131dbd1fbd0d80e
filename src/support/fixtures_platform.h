#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

// What the fixtures need from the platform.
namespace support::detail {

// The system's temporary directory: TMPDIR when set and not empty, else /tmp; made absolute.
std::filesystem::path system_temp_dir(std::error_code& error);

// Creates a new directory, private to the user, directly under `parent`, named ".tmp" and random
// characters; atomic, so two callers never get the same one.
std::optional<std::filesystem::path> make_unique_dir(const std::filesystem::path& parent,
                                                     std::error_code& error);

// The id of this process, in decimal.
std::string current_process_id();

}  // namespace support::detail
