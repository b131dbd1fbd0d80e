#pragma once

#include <chrono>

#include "base/native_handle.h"

// What every wait of a check can wait on besides its own event: signalled once, it stays signalled
// until reset. A descriptor that becomes readable on POSIX systems, a manual-reset event object on
// Windows. Owned; closed on destruction. Not inherited by started programs.
namespace harness::detail {

class CancelEvent {
 public:
  // Throws std::system_error when no event can be made.
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  base::NativeHandle handle() const noexcept { return event_.get(); }
  void signal() noexcept;
  void reset() noexcept;

 private:
  base::UniqueNative event_;
};

// Whether `event` (a CancelEvent's handle) is signalled, waiting for it up to `timeout`; a negative
// timeout waits for as long as it takes.
bool wait_signalled(base::NativeHandle event, std::chrono::milliseconds timeout) noexcept;

}  // namespace harness::detail
