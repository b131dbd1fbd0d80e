#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kerv/standard_streams.h"

namespace kerv {

void occupy_closed_standard_streams() noexcept {
  // Standard input opened for writing and the output streams for reading: each use fails (EBADF).
  constexpr int OPPOSITE[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", OPPOSITE[fd] | O_NOCTTY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

base::NativeHandle standard_input_handle() noexcept { return STDIN_FILENO; }
base::NativeHandle standard_output_handle() noexcept { return STDOUT_FILENO; }
base::NativeHandle standard_error_handle() noexcept { return STDERR_FILENO; }

}  // namespace kerv
