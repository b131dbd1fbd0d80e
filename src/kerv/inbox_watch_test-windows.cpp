#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "base/win32.h"
#include "kerv/inbox_watch.h"
#include "kerv/messages.h"
#include "kerv/spool_test_util.h"

namespace kerv {
namespace {

using testing::Registered;

// Waits for the watch's event and takes what arrived, for at most a few seconds.
std::vector<std::string> arrived(InboxWatch& watch, bool& overflowed) {
  std::vector<std::string> names;
  for (int round = 0; round < 50 && names.empty() && !overflowed; ++round) {
    if (::WaitForSingleObject(base::as_handle(watch.fd()), 100) != WAIT_OBJECT_0) continue;
    auto arrivals = watch.take();
    EXPECT_FALSE(arrivals.gone);
    overflowed = arrivals.overflowed;
    names = std::move(arrivals.names);
  }
  return names;
}

TEST(InboxWatchWindowsTest, APlacedMessageIsReportedByName) {
  Registered listener;
  const auto dirs = listener.dirs();
  std::error_code error;
  auto watch = InboxWatch::open(dirs.inbox(), error);
  ASSERT_TRUE(watch.has_value()) << error.message();
  // Nothing yet: the event waits.
  EXPECT_EQ(::WaitForSingleObject(base::as_handle(watch->fd()), 0),
            static_cast<DWORD>(WAIT_TIMEOUT));

  const auto id = listener.send("hello");
  bool overflowed = false;
  const auto names = arrived(*watch, overflowed);
  EXPECT_FALSE(overflowed);
  EXPECT_NE(std::find(names.begin(), names.end(), id), names.end()) << names.size();

  // The next arrival is told too: the read was started again.
  InboxWatch moved = std::move(*watch);
  const auto second = listener.send("again");
  overflowed = false;
  const auto more = arrived(moved, overflowed);
  EXPECT_FALSE(overflowed);
  EXPECT_NE(std::find(more.begin(), more.end(), second), more.end());
}

}  // namespace
}  // namespace kerv
