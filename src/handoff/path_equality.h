#pragma once

#include <string_view>

namespace handoff {

// Which platform's rules split a path into components.
enum class PathSyntax { posix, windows };

// The rules by which this platform splits its paths.
extern const PathSyntax NATIVE_PATH_SYNTAX;

// Whether a path text names one place whatever the current directory and drive: under POSIX
// syntax one that begins with '/'; under Windows syntax a drive with a root (C:\x), a share
// (\\server\share) or an extended form (\\?\C:\x, \\?\UNC\server\share), separators of either
// kind where the form allows them.
bool is_absolute_path(std::string_view path, PathSyntax syntax) noexcept;

// Literal component equality of two path texts under the given syntax, without touching the file
// system: repeated and trailing separators add nothing, inner "." components drop, ".." stays a
// component, names compare by bytes, a Windows drive letter compares without regard to case.
bool literal_path_equal(std::string_view a, std::string_view b, PathSyntax syntax) noexcept;

}  // namespace handoff
