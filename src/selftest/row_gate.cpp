#include "selftest/row_gate.h"

#include <utility>

#include "harness/check.h"

namespace selftest {

namespace {

// How often a waiting row looks whether its check was cancelled meanwhile.
constexpr std::chrono::milliseconds CANCEL_POLL{100};

}  // namespace

RowGate::Pass::Pass(RowGate& gate, std::string kind, bool counts, bool alone)
    : gate_(gate), kind_(std::move(kind)), counts_(counts), alone_(alone) {
  gate_.enter(counts_, alone_);
  started_ = std::chrono::steady_clock::now();
}

RowGate::Pass::~Pass() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  gate_.leave(kind_, counts_, alone_, elapsed);
}

std::size_t RowGate::window() const {
  const std::lock_guard lock(mutex_);
  return pacing_.window();
}

void RowGate::enter(bool counts, bool alone) {
  std::unique_lock lock(mutex_);
  if (alone) ++waiting_alone_;
  // A row run alone waits for every other to end; while one waits, no other starts.
  const auto admitted = [&] {
    if (alone_) return false;
    if (alone) return running_ == 0;
    if (waiting_alone_ > 0) return false;
    return !counts || pacing_.may_start(in_flight_);
  };
  while (!admitted() && !harness::cancelled()) changed_.wait_for(lock, CANCEL_POLL);
  if (alone) {
    --waiting_alone_;
    alone_ = true;
  }
  ++running_;
  if (counts) ++in_flight_;
}

void RowGate::leave(const std::string& kind, bool counts, bool alone,
                    std::chrono::milliseconds elapsed) {
  {
    const std::lock_guard lock(mutex_);
    --running_;
    if (counts) {
      --in_flight_;
      // A run alone is not slowed by others: it says nothing of how many the machine bears.
      if (!alone) pacing_.ended(kind, elapsed);
    }
    if (alone) alone_ = false;
  }
  changed_.notify_all();
}

}  // namespace selftest
