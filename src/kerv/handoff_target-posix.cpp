/*
 * Accepts a path only if, links followed, it is a regular file that the effective user may
 * execute.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kerv/handoff_target.h"

namespace kerv {

bool is_runnable_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace kerv
