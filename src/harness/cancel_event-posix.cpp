#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "harness/cancel_event.h"

namespace harness::detail {

CancelEvent::CancelEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0)
    throw std::system_error(errno, std::generic_category(), "cannot create cancel event");
}

CancelEvent::~CancelEvent() { ::close(fd_); }

void CancelEvent::signal() noexcept {
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, and then it is readable already.
  [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

void CancelEvent::reset() noexcept {
  std::uint64_t count = 0;
  // Non-blocking: reading an unsignalled event just fails with EAGAIN.
  [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
}

}  // namespace harness::detail
