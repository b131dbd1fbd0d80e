#include "base/win32.h"
#include "contract/manifest_cases.h"

namespace contract {

std::optional<std::string_view> unreadable_manifest_unavailable() { return std::nullopt; }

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

}  // namespace contract
