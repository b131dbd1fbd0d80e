#include <string>

#include "base/win32.h"
#include "contract/manifest_cases.h"

namespace contract::manifest {

const std::string_view STAND_IN_HOME = "C:\\home-of-the-case";

std::optional<std::string_view> unreadable_manifest_unavailable() { return std::nullopt; }

// Windows keeps out of names the characters its command lines and wildcards use, and every
// control character; a name ending in a dot or a space loses it.
std::optional<std::string> folder_unavailable(std::string_view path) {
  constexpr std::string_view REFUSED = "\"*:<>?|";
  for (const char c : path) {
    if (REFUSED.find(c) != std::string_view::npos) {
      return "Windows allows no '" + std::string(1, c) + "' in a folder's name";
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return "Windows allows no control character in a folder's name";
    }
  }
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != "." && name != ".." &&
        (name.back() == '.' || name.back() == ' ')) {
      return "Windows drops a dot or a space that ends a folder's name";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<UnreadableFile> UnreadableFile::make(const std::filesystem::path& file,
                                                   std::error_code& error) {
  // Opened for reading with no sharing: every other open of the file fails while this one lasts.
  base::UniqueNative held{::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!held) {
    error = base::windows_error(::GetLastError());
    return std::nullopt;
  }
  return UnreadableFile(std::move(held));
}

}  // namespace contract::manifest
