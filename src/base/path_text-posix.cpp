/*
 * Takes text and paths as the same bytes, with no check of their encoding; only a NUL is refused.
 */
#include "base/path_text.h"

namespace base {

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path{text};
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace base
