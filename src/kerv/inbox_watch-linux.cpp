/*
 * Wraps one non-blocking inotify descriptor on a directory: open adds the watch, the descriptor
 * turns readable once a file is complete, and drain discards the queued events so that it waits
 * again.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "kerv/inbox_watch.h"

namespace kerv {

std::optional<InboxWatch> InboxWatch::open(const std::filesystem::path& dir,
                                           std::error_code& error) {
  UniqueFd fd{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  if (!fd) {
    error = {errno, std::system_category()};
    return std::nullopt;
  }
  // Senders rename finished files in; a file written in place counts once it is closed.
  if (::inotify_add_watch(fd.get(), dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    error = {errno, std::system_category()};
    return std::nullopt;
  }
  return InboxWatch{std::move(fd)};
}

void InboxWatch::drain() noexcept {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
    if (got > 0) continue;
    // A signal is no reason to stop; an emptied queue fails with EAGAIN, which ends the loop.
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace kerv
