#include <signal.h>

#include <cerrno>
#include <limits>

#include "kerv/listener.h"

namespace kerv {

bool is_process_alive(std::int64_t pid) noexcept {
  // kill with 0 or a negative pid would address process groups.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace kerv
