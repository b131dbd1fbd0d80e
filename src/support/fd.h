#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "base/system_error.h"
#include "base/unique_handle.h"

namespace support {

// Owns one file descriptor; closing never throws.
using Fd = base::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec from the start, so a process spawned at this moment by another thread never
// inherits the pipe and holds it open.
inline std::error_code make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::last_system_error();
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return {};
}

}  // namespace support
