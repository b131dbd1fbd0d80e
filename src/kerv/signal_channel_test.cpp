#include "kerv/signal_channel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace kerv {
namespace {

using namespace std::chrono_literals;

// A wait that cannot be made must say so: reporting it as ready sends the caller round a loop
// that fails the same way at once, for ever.
TEST(WaitReadable, ClosedDescriptorIsAFailureNotReady) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(wait_readable(ends[0], *signals, 5s, error), WaitResult::failed);
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

// poll() itself refuses when the descriptor limit is below the number of descriptors it watches.
TEST(WaitReadable, FailedPollIsAFailureNotReady) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit lowered = previous;
  lowered.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto result = wait_readable(ends[0], *signals, 5s, error);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(result, WaitResult::failed);
  EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(WaitReadable, ReadyAndTimedOut) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(wait_readable(ends[0], *signals, 10ms, error), WaitResult::timed_out);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_EQ(wait_readable(ends[0], *signals, 5s, error), WaitResult::ready);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace kerv
