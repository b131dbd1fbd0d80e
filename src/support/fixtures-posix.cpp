#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/system_error.h"
#include "support/fixtures_platform.h"

namespace support::detail {

std::filesystem::path system_temp_dir(std::error_code& error) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  return std::filesystem::absolute(dir, error);
}

std::optional<std::filesystem::path> make_unique_dir(const std::filesystem::path& parent,
                                                     std::error_code& error) {
  // mkdtemp: mode 0700, created atomically under a name nobody else holds.
  std::string name = (parent / ".tmpXXXXXX").native();
  if (::mkdtemp(name.data()) == nullptr) {
    error = base::last_system_error();
    return std::nullopt;
  }
  error.clear();
  return std::filesystem::path(std::move(name));
}

void remove_tree(const std::filesystem::path& path) noexcept {
  // remove_all does not follow symbolic links on POSIX systems: it removes the link itself.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::FILE* open_for_writing(const std::filesystem::path& file) {
  return std::fopen(file.c_str(), "wb");
}

}  // namespace support::detail
