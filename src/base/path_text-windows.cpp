#include "base/path_text.h"
#include "base/text.h"

namespace base {

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Invalid UTF-8 would have to be guessed at: it names no file here.
  if (decode_lossy(text) != text) return std::nullopt;
  return std::filesystem::path{to_utf16(text)};
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace base
