#include "selftest/row_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace selftest {
namespace {

// Keeps the most that were ever in flight at once.
struct Watch {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<bool> alone_saw_company{false};
  void in() {
    const int at = ++now;
    int seen = most.load();
    while (at > seen && !most.compare_exchange_weak(seen, at)) {
    }
  }
  void out() { --now; }
};

// Rows that count never exceed the window; a row run alone has nobody beside it; a row that waits
// out a limit is admitted whatever the window.
TEST(RowGateTest, KeepsToItsWindowAndRunsARowAlone) {
  RowGate gate(2, 2);
  Watch watch;
  std::vector<std::jthread> rows;
  for (int i = 0; i < 8; ++i) {
    rows.emplace_back([&gate, &watch, i] {
      const bool alone = i == 5;
      const RowGate::Pass pass(gate, "checks", true, alone);
      watch.in();
      if (alone && watch.now.load() != 1) watch.alone_saw_company = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      watch.out();
    });
  }
  rows.clear();
  EXPECT_LE(watch.most.load(), 2);
  EXPECT_FALSE(watch.alone_saw_company.load());

  RowGate narrow(1, 1);
  const RowGate::Pass counted(narrow, "checks", true, false);
  std::atomic<bool> admitted{false};
  std::jthread long_row([&narrow, &admitted] {
    const RowGate::Pass waits_out(narrow, "checks", false, false);
    admitted = true;
  });
  long_row.join();
  EXPECT_TRUE(admitted.load());
}

}  // namespace
}  // namespace selftest
