#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "selftest/row_pacing.h"

// Where the self-test's rows wait for their turn to run the check program: as many in flight as
// the pacing allows, and a row that must be run again alone runs when no other is in flight.
// Shared by the harness's worker threads. A wait gives up once the running check is cancelled.
namespace selftest {

class RowGate {
 public:
  RowGate(std::size_t initial, std::size_t most) : pacing_(initial, most) {}
  RowGate(const RowGate&) = delete;
  RowGate& operator=(const RowGate&) = delete;

  // One row's run in flight, from its admission to the end of its life. A run that counts is
  // paced, and tells the pacing how long it took; one that waits out a limit on purpose is
  // admitted at once and tells nothing.
  class Pass {
   public:
    Pass(RowGate& gate, std::string kind, bool counts, bool alone);
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    RowGate& gate_;
    std::string kind_;
    bool counts_;
    bool alone_;
    std::chrono::steady_clock::time_point started_;
  };

  // How many rows may be in flight now.
  std::size_t window() const;

 private:
  friend class Pass;
  void enter(bool counts, bool alone);
  void leave(const std::string& kind, bool counts, bool alone, std::chrono::milliseconds elapsed);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  RowPacing pacing_;
  std::size_t in_flight_ = 0;  // of the runs that count
  std::size_t running_ = 0;    // of every run
  std::size_t waiting_alone_ = 0;
  bool alone_ = false;
};

}  // namespace selftest
