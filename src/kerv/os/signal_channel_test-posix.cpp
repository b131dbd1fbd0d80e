#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_handle.h"
#include "kerv/os/signal_channel.h"

namespace kerv {
namespace {

using namespace std::chrono_literals;

// A signal channel and a pipe to wait on beside it.
class WaitReadable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signals_) << error_.message();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    read_ = base::UniqueFd{ends[0]};
    write_ = base::UniqueFd{ends[1]};
  }

  std::error_code error_;
  std::optional<SignalChannel> signals_ = SignalChannel::open(error_);
  base::UniqueFd read_;
  base::UniqueFd write_;
};

TEST_F(WaitReadable, ReadyAndTimedOut) {
  EXPECT_EQ(wait_readable(read_.get(), *signals_, 10ms, error_), WaitResult::timed_out);
  ASSERT_EQ(::write(write_.get(), "x", 1), 1);
  EXPECT_EQ(wait_readable(read_.get(), *signals_, 5s, error_), WaitResult::ready);
}

// A wait that cannot be made must say so: reporting it as ready sends the caller round a loop
// that fails the same way at once, for ever.
TEST_F(WaitReadable, ClosedDescriptorIsAFailureNotReady) {
  const int closed = read_.get();
  read_.reset();
  EXPECT_EQ(wait_readable(closed, *signals_, 5s, error_), WaitResult::failed);
  EXPECT_EQ(error_, std::errc::bad_file_descriptor);
}

// poll() itself refuses when the descriptor limit is below the number of descriptors it watches.
TEST_F(WaitReadable, FailedPollIsAFailureNotReady) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit lowered = previous;
  lowered.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto result = wait_readable(read_.get(), *signals_, 5s, error_);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  EXPECT_EQ(result, WaitResult::failed);
  EXPECT_EQ(error_, std::errc::invalid_argument);
}

}  // namespace
}  // namespace kerv
