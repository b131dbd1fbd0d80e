/*
 * Keeps the cancel state in an eventfd counter: a signal adds one, and any nonzero count makes the
 * descriptor poll as readable. Waiting polls without reading, so one signal reaches every waiter
 * and lasts until a reset.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/system_error.h"
#include "harness/cancel_event.h"

namespace harness::detail {

CancelEvent::CancelEvent() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_) throw std::system_error(base::last_system_error(), "cannot create cancel event");
}

CancelEvent::~CancelEvent() = default;

void CancelEvent::signal() noexcept {
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, and then it is readable already.
  [[maybe_unused]] const auto written = ::write(event_.get(), &one, sizeof one);
}

void CancelEvent::reset() noexcept {
  // One read takes the whole count back to zero, however many signals came before.
  std::uint64_t count = 0;
  // Non-blocking: reading an unsignalled event just fails with EAGAIN.
  [[maybe_unused]] const auto read = ::read(event_.get(), &count, sizeof count);
}

bool wait_signalled(base::NativeHandle event, std::chrono::milliseconds timeout) noexcept {
  // poll ignores a negative descriptor, so a wait without limit on one would never return.
  if (event < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of ending early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Past the deadline the rest is negative, which poll would take as no limit.
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd fd{event, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait_ms);
    if (ready > 0) return true;
    // An interrupted poll goes round again with only the time still left.
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace harness::detail
