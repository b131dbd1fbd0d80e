#pragma once

#include <string_view>

namespace handoff {

// Which platform's rules split a path into components.
enum class PathSyntax { posix, windows };

// Literal component equality of two path texts under the given syntax, without touching the file
// system: repeated and trailing separators add nothing, inner "." components drop, ".." stays a
// component, names compare by bytes, a Windows drive letter compares without regard to case.
bool literal_path_equal(std::string_view a, std::string_view b, PathSyntax syntax) noexcept;

}  // namespace handoff
