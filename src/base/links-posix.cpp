/*
 * Makes a symbolic link and reports the outcome as text, empty on success; one call serves file
 * and directory links alike.
 */
#include <system_error>

#include "base/links.h"

namespace base {

std::string make_system_link(LinkKind kind, const std::filesystem::path& at,
                             const std::filesystem::path& target) {
  if (kind == LinkKind::junction) return "POSIX systems have no junctions";
  std::error_code error;
  std::filesystem::create_symlink(target, at, error);
  return error ? "cannot make a symbolic link: " + error.message() : std::string{};
}

}  // namespace base
