#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

// How many rows of the self-test run at once: as many as the machine can start in time. A row's
// run is dozens of process starts; where starts are cheap (Linux) nearly every row can run at once,
// while where each start waits its turn at one server (Wine) a few rows at once already make each
// of them slow enough to miss the time limits its checks must meet. So the window of rows in
// flight grows while rows end about as fast as the fastest row of their kind did, and halves when
// one ends much slower. A pure policy: told what happened, it answers whether a row may start.
namespace selftest {

class RowPacing {
 public:
  // A row that ended after more than SLOW_FACTOR times the fastest of its kind, and at least
  // SLOW_MARGIN more, tells of starts waiting their turn.
  static constexpr double SLOW_FACTOR = 2.0;
  static constexpr std::chrono::milliseconds SLOW_MARGIN{1000};

  // `initial` rows may be in flight before any has ended (at least 1); never more than `most`.
  RowPacing(std::size_t initial, std::size_t most);

  // Whether one more row may start while `in_flight` run.
  bool may_start(std::size_t in_flight) const noexcept { return in_flight < window_; }

  // A row of `kind` (rows of one kind do the same work) ended after `elapsed`. A row whose time is
  // its own (it waits out a limit on purpose) is not told of.
  void ended(const std::string& kind, std::chrono::milliseconds elapsed);

  std::size_t window() const noexcept { return window_; }

 private:
  std::size_t window_;
  std::size_t most_;
  std::map<std::string, std::chrono::milliseconds> fastest_;
};

}  // namespace selftest
