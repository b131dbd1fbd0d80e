#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "kerv/os/unnamed_file.h"

namespace kerv::detail {

namespace {

// Whether an unnamed file can be given a name later: that goes through /proc.
bool can_name_unnamed_files() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

UniqueNative open_unnamed_file(NativeHandle dir, unsigned mode, std::error_code& error) {
  if (!can_name_unnamed_files()) return {};
  UniqueNative fd{::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode))};
  // A file system without unnamed files says so in one of these ways.
  if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    error = base::last_system_error();
  }
  return fd;
}

std::error_code link_unnamed_file(NativeHandle fd, NativeHandle dir, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return base::last_system_error();
}

}  // namespace kerv::detail
