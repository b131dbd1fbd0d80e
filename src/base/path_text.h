#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Paths as text: what the programs read from outside and what they write.
namespace base {

// A path that came from outside as text (a manifest, a variable, an argument). Nothing when the
// text holds a NUL byte: such a text names no file, and every system call would see only the part
// before it. On Windows the text is UTF-8, and invalid UTF-8 names no file either.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// The text of a path as the programs write it: its bytes on POSIX systems; on Windows its UTF-16
// as UTF-8, an unpaired surrogate becoming U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace base
