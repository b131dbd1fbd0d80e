#pragma once

#include <chrono>
#include <mutex>
#include <span>

// Job control for the tool runs in flight: when the harness is stopped (Ctrl-Z), the process groups
// of its runs stop with it and continue with it, and time spent stopped counts against no limit.
namespace harness {

// A steady clock that stands still while the harness is stopped by job control. Time limits are
// measured in it.
struct RunningClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<RunningClock>;
  // The name that the standard's clock requirements give it.
  static constexpr bool is_steady = true;  // NOLINT(readability-identifier-naming)

  static time_point now() noexcept;
};

namespace detail {

// Makes a started process group known for the length of its run. The registry stays locked from
// construction until `attach`, so a stop cannot slip in between the start and the registration:
// construct it before starting the process.
class TrackedGroup {
 public:
  TrackedGroup();
  ~TrackedGroup();
  TrackedGroup(const TrackedGroup&) = delete;
  TrackedGroup& operator=(const TrackedGroup&) = delete;

  void attach(int group) noexcept;

 private:
  std::unique_lock<std::mutex> lock_;
  int group_ = 0;
};

// While it lives, the clock stands still and every tracked group is stopped (groups started in
// the meantime wait to start); on destruction the groups continue and the clock runs again.
class SuspendedRuns {
 public:
  SuspendedRuns();
  ~SuspendedRuns();
  SuspendedRuns(const SuspendedRuns&) = delete;
  SuspendedRuns& operator=(const SuspendedRuns&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Whether the platform has job control at all (a stop from the keyboard); Windows consoles do not.
bool job_control_available() noexcept;

// The platform's part: stops, or continues, each of these process groups.
void stop_groups(std::span<const int> groups) noexcept;
void continue_groups(std::span<const int> groups) noexcept;

}  // namespace detail
}  // namespace harness
