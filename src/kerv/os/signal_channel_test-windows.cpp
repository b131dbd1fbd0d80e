#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/unique_handle.h"
#include "kerv/os/signal_channel.h"

namespace kerv {
namespace {

using namespace std::chrono_literals;

// A signal channel and an event to wait on beside it.
class WaitReadable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signals_) << error_.message();
    ASSERT_TRUE(event_);
  }

  std::error_code error_;
  std::optional<SignalChannel> signals_ = SignalChannel::open(error_);
  base::UniqueHandle event_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

TEST_F(WaitReadable, ReadyAndTimedOut) {
  EXPECT_EQ(wait_readable(event_.get(), *signals_, 10ms, error_), WaitResult::timed_out);
  ASSERT_TRUE(::SetEvent(event_.get()));
  EXPECT_EQ(wait_readable(event_.get(), *signals_, 5s, error_), WaitResult::ready);
}

// A wait that cannot be made must say so: reporting it as ready sends the caller round a loop
// that fails the same way at once, for ever.
TEST_F(WaitReadable, ClosedHandleIsAFailureNotReady) {
  const HANDLE closed = event_.get();
  event_.reset();
  EXPECT_EQ(wait_readable(closed, *signals_, 5s, error_), WaitResult::failed);
  EXPECT_TRUE(error_);
}

TEST(SignalChannelTest, OnlyOneAtATime) {
  std::error_code error;
  auto first = SignalChannel::open(error);
  ASSERT_TRUE(first) << error.message();
  EXPECT_FALSE(SignalChannel::open(error));
  EXPECT_EQ(error, std::errc::device_or_resource_busy);
  first.reset();
  EXPECT_TRUE(SignalChannel::open(error)) << error.message();
}

struct Pipe {
  Pipe() { EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096)); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

TEST(WriteUntilStopped, WritesAllOfALongText) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  Pipe pipe;
  const std::string text(100000, 'x');
  std::string got;
  std::thread reader{[&] {
    char buffer[8192];
    DWORD read = 0;
    while (got.size() < text.size() &&
           ::ReadFile(pipe.read_end, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      got.append(buffer, read);
    }
  }};
  EXPECT_EQ(write_until_stopped(pipe.write_end, text, *signals, error), WriteResult::written)
      << error.message();
  reader.join();
  EXPECT_EQ(got, text);
}

TEST(WriteUntilStopped, AWriteToAClosedPipeFails) {
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  Pipe pipe;
  ::CloseHandle(std::exchange(pipe.read_end, nullptr));
  EXPECT_EQ(write_until_stopped(pipe.write_end, "lost", *signals, error), WriteResult::failed);
  EXPECT_TRUE(error);
}

// A console of this process's own, so that a Ctrl-C sent to it reaches this process alone, with
// Ctrl-C handling on whatever the launcher left. False when the system would not make one.
bool own_console() {
  ::FreeConsole();
  return ::AllocConsole() && ::SetConsoleCtrlHandler(nullptr, FALSE);
}

// Ctrl-C, as the console delivers it: a write into a pipe that nobody reads ends, and the channel
// tells which stop it was. (Ctrl-Break would do the same; Wine refuses to send it.)
TEST(WriteUntilStopped, ConsoleInterruptEndsAWriteThatNobodyReads) {
  if (!own_console()) GTEST_SKIP() << "no console of its own: " << ::GetLastError();
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  Pipe pipe;
  const std::string text(1 << 20, 'x');
  std::thread interrupter{[] {
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  }};
  const auto started = std::chrono::steady_clock::now();
  const auto result = write_until_stopped(pipe.write_end, text, *signals, error);
  interrupter.join();
  EXPECT_EQ(result, WriteResult::stopped) << error.message();
  EXPECT_EQ(signals->stop_signal(), SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Once stopped, every wait ends at once.
  base::UniqueHandle never{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(wait_readable(never.get(), *signals, 60s, error), WaitResult::stopped);
  EXPECT_EQ(write_until_stopped(pipe.write_end, "more", *signals, error), WriteResult::stopped);
}

}  // namespace
}  // namespace kerv
