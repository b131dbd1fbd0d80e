#include <unistd.h>

#include "contract/manifest_cases.h"

namespace contract::manifest {

const std::string_view STAND_IN_HOME = "/home-of-the-case";

std::optional<std::string_view> unreadable_manifest_unavailable() {
  // Root reads a file whatever its mode, and nothing short of another user keeps it out.
  if (::geteuid() == 0) {
    return "file modes do not keep root out, and root runs these checks: run them as another user "
           "to build this case";
  }
  return std::nullopt;
}

// Every byte but '/' and NUL may stand in a name, and no text that names a folder holds a NUL.
std::optional<std::string> folder_unavailable(std::string_view /*path*/) { return std::nullopt; }

std::optional<UnreadableFile> UnreadableFile::make(const std::filesystem::path& file,
                                                   std::error_code& error) {
  std::filesystem::permissions(file, std::filesystem::perms::none, error);
  if (error) return std::nullopt;
  return UnreadableFile(base::UniqueNative{});
}

}  // namespace contract::manifest
