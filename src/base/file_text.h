#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A whole file read at once, as the programs read the small files they are handed.
namespace base {

// The bytes of file, unchanged; none when it cannot be opened.
std::optional<std::string> read_text(const std::filesystem::path& file);

}  // namespace base
