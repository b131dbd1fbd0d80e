#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/system_error.h"
#include "kerv/os/arrival_watch.h"

namespace kerv {

// inotify keeps what it has to tell in the kernel: nothing is pending in the process.
struct ArrivalWatch::Pending {};

ArrivalWatch::ArrivalWatch(UniqueNative handle, std::unique_ptr<Pending> pending)
    : handle_(std::move(handle)), pending_(std::move(pending)) {}
ArrivalWatch::ArrivalWatch(ArrivalWatch&& other) noexcept = default;
ArrivalWatch::~ArrivalWatch() = default;

std::optional<ArrivalWatch> ArrivalWatch::open(NativeHandle dir, std::error_code& error) {
  UniqueNative fd{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  if (!fd) {
    error = base::last_system_error();
    return std::nullopt;
  }
  // Through the descriptor's own entry: the watch lands on the directory that was opened, even if
  // a link is put at its path meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  // Senders rename finished files in; a file written in place counts once it is closed.
  if (::inotify_add_watch(
          fd.get(), self.c_str(),
          IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    error = base::last_system_error();
    return std::nullopt;
  }
  return ArrivalWatch{std::move(fd), nullptr};
}

ArrivalWatch::Arrivals ArrivalWatch::take() {
  Arrivals arrivals;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(handle_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return arrivals;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      if ((event.mask & IN_Q_OVERFLOW) != 0) arrivals.overflowed = true;
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) arrivals.gone = true;
      if ((event.mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0 && event.len > 0) {
        const char* name = buffer + at + sizeof(inotify_event);
        arrivals.names.emplace_back(name, ::strnlen(name, event.len));
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace kerv
