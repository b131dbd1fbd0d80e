#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "base/testing/system.h"
#include "kerv/os/signal_channel.h"

// What only POSIX systems do to a wait beside the signal channel. The rest is tested once, in
// signal_channel_test.cpp.
namespace kerv {
namespace {

using namespace std::chrono_literals;

// poll() itself refuses when the descriptor limit is below the number of descriptors it watches.
TEST(SignalChannelPosixTest, AFailedPollIsAFailureNotReady) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  base::testing::Raisable raisable;
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit lowered = previous;
  lowered.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto result = wait_readable(raisable.handle(), *signals, 5s, error);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  EXPECT_EQ(result, WaitResult::failed);
  EXPECT_EQ(error, std::errc::invalid_argument);
}

}  // namespace
}  // namespace kerv
