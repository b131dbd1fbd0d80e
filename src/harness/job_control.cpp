#include "harness/job_control.h"

#include <algorithm>
#include <vector>

#include "harness/orphans.h"

namespace harness {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<int> groups;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Time spent stopped so far, and while stopped the moment the stop began. Guarded by its mutex.
struct StoppedTime {
  std::mutex mutex;
  std::chrono::steady_clock::duration total{0};
  bool stopped = false;
  std::chrono::steady_clock::time_point since;
};

StoppedTime& stopped_time() {
  static StoppedTime instance;
  return instance;
}

}  // namespace

RunningClock::time_point RunningClock::now() noexcept {
  StoppedTime& stopped = stopped_time();
  const std::lock_guard lock(stopped.mutex);
  // While stopped, threads that wake before the stop is accounted for see the clock stand still.
  const auto steady = stopped.stopped ? stopped.since : std::chrono::steady_clock::now();
  return time_point((steady - stopped.total).time_since_epoch());
}

namespace detail {

TrackedGroup::TrackedGroup() : lock_(registry().mutex) {}

TrackedGroup::~TrackedGroup() {
  if (!lock_.owns_lock()) lock_.lock();
  if (group_ != 0) std::erase(registry().groups, group_);
}

void TrackedGroup::attach(int group) noexcept {
  group_ = group;
  try {
    registry().groups.push_back(group);
  } catch (...) {
    // Not tracked: the group just does not stop with the harness.
    group_ = 0;
  }
  lock_.unlock();
}

SuspendedRuns::SuspendedRuns() : lock_(registry().mutex) {
  {
    StoppedTime& stopped = stopped_time();
    const std::lock_guard lock(stopped.mutex);
    stopped.stopped = true;
    stopped.since = std::chrono::steady_clock::now();
  }
  stop_groups(registry().groups);
}

SuspendedRuns::~SuspendedRuns() {
  continue_groups(registry().groups);
  StoppedTime& stopped = stopped_time();
  const std::lock_guard lock(stopped.mutex);
  stopped.total += std::chrono::steady_clock::now() - stopped.since;
  stopped.stopped = false;
}

// Under the registry's lock: no run starts (and registers its group) while the children are told
// apart, so a child just started is never taken for an orphan.
void reap_orphans() noexcept {
  const std::lock_guard lock(registry().mutex);
  settle_orphans(registry().groups, false);
}

void end_orphans() noexcept {
  const std::lock_guard lock(registry().mutex);
  settle_orphans(registry().groups, true);
}

}  // namespace detail
}  // namespace harness
