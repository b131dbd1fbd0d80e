#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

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

bool finish_standard_output() {
  errno = 0;
  std::cout.flush();
  // std::cout writes through C's stdout, whose flush reports the write's error in errno.
  const int error = errno;
  if (std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int reason = errno != 0 ? errno : error;
  std::cerr << "kerv: cannot write to standard output";
  if (reason != 0) std::cerr << ": " << std::error_code(reason, std::system_category()).message();
  std::cerr << std::endl;
  return false;
}

}  // namespace kerv
