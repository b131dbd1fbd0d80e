/*
 * Moves bytes through POSIX descriptors and keeps 0 to 2 occupied. Reading and writing are loops
 * in which an interrupted call is simply made again, and other errors come back as a code taken
 * from errno. A write also waits out a full non-blocking descriptor, while a read hands EAGAIN to
 * its caller.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "kerv/os/standard_streams.h"

namespace kerv {

void occupy_closed_standard_streams() noexcept {
  // Standard input opened for writing and the output streams for reading: each use fails (EBADF).
  constexpr int OPPOSITE[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  // Upwards, so that no lower number is still free: with 0 and 2 closed, 0 is filled first and the
  // open for 2 then gets 2.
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

std::error_code write_all(NativeHandle fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return base::last_system_error();
      // Ready or in an error state: the next write says which.
      continue;
    }
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::last_system_error();
    }
    // After a short write only the rest goes round again: of 100 bytes with 60 taken, 40.
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::optional<std::size_t> read_some(NativeHandle in, char* buffer, std::size_t size,
                                     std::error_code& error) {
  for (;;) {
    const ssize_t got = ::read(in, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = base::last_system_error();
    return std::nullopt;
  }
}

std::error_code check_readable(NativeHandle in) {
  const int flags = ::fcntl(in, F_GETFL);
  if (flags == -1) return base::last_system_error();
  // The access mode is a value under a mask, not a flag of its own, so it is compared whole;
  // O_RDWR passes.
  if ((flags & O_ACCMODE) == O_WRONLY) return std::make_error_code(std::errc::bad_file_descriptor);
  return {};
}

}  // namespace kerv
