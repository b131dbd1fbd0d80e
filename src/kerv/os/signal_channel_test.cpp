#include "kerv/os/signal_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/testing/system.h"
#include "kerv/os/standard_streams.h"

// Waits and writes beside the signal channel, on every system; how a stop request arrives (a
// signal, a console event) and the channel's own limits are tested beside this file.
namespace kerv {
namespace {

using namespace std::chrono_literals;

// A signal channel, open for the test.
class SignalChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signals_) << error_.message(); }

  std::error_code error_;
  std::optional<SignalChannel> signals_ = SignalChannel::open(error_);
};

TEST_F(SignalChannelTest, AWaitIsReadyOrTimesOut) {
  base::testing::Raisable raisable;
  EXPECT_EQ(wait_readable(raisable.handle(), *signals_, 10ms, error_), WaitResult::timed_out);
  raisable.raise();
  EXPECT_EQ(wait_readable(raisable.handle(), *signals_, 5s, error_), WaitResult::ready);
}

// A wait that cannot be made must say so: reporting it as ready sends the caller round a loop
// that fails the same way at once, for ever.
TEST_F(SignalChannelTest, AWaitOnAClosedHandleIsAFailureNotReady) {
  EXPECT_EQ(wait_readable(base::testing::closed_handle(), *signals_, 5s, error_),
            WaitResult::failed);
  EXPECT_EQ(error_, std::errc::bad_file_descriptor) << error_.message();
}

TEST_F(SignalChannelTest, AWriteGivesAllOfALongTextToASlowReader) {
  const auto pipe = base::testing::make_pipe();
  const std::string text(100000, 'x');
  std::string got;
  std::thread reader{[&] {
    char buffer[8192];
    std::error_code error;
    while (got.size() < text.size()) {
      const auto read = read_some(pipe.read.get(), buffer, sizeof buffer, error);
      if (!read || *read == 0) break;
      got.append(buffer, *read);
    }
  }};
  EXPECT_EQ(write_until_stopped(pipe.write.get(), text, *signals_, error_), WriteResult::written)
      << error_.message();
  reader.join();
  EXPECT_EQ(got, text);
}

TEST_F(SignalChannelTest, AWriteToAPipeWithNoReaderFails) {
  auto pipe = base::testing::make_pipe();
  pipe.read.reset();
  EXPECT_EQ(write_until_stopped(pipe.write.get(), "lost", *signals_, error_), WriteResult::failed);
  EXPECT_EQ(error_, std::errc::broken_pipe) << error_.message();
}

}  // namespace
}  // namespace kerv
