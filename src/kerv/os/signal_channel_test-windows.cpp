#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/testing/system.h"
#include "base/unique_handle.h"
#include "kerv/os/signal_channel.h"

// What only Windows does with the signal channel: one at a time, and a stop request from the
// console. The rest is tested once, in signal_channel_test.cpp.
namespace kerv {
namespace {

using namespace std::chrono_literals;

TEST(SignalChannelWindowsTest, OnlyOneAtATime) {
  std::error_code error;
  auto first = SignalChannel::open(error);
  ASSERT_TRUE(first) << error.message();
  EXPECT_FALSE(SignalChannel::open(error));
  EXPECT_EQ(error, std::errc::device_or_resource_busy);
  first.reset();
  EXPECT_TRUE(SignalChannel::open(error)) << error.message();
}

// A console of this process's own, so that a Ctrl-C sent to it reaches this process alone, with
// Ctrl-C handling on whatever the launcher left. False when the system would not make one.
bool own_console() {
  ::FreeConsole();
  return ::AllocConsole() && ::SetConsoleCtrlHandler(nullptr, FALSE);
}

// Ctrl-C, as the console delivers it: a write into a pipe that nobody reads ends, and the channel
// tells which stop it was. (Ctrl-Break would do the same; Wine refuses to send it.)
TEST(SignalChannelWindowsTest, ConsoleInterruptEndsAWriteThatNobodyReads) {
  if (!own_console()) GTEST_SKIP() << "no console of its own: " << ::GetLastError();
  std::error_code error;
  auto signals = SignalChannel::open(error);
  ASSERT_TRUE(signals) << error.message();
  const auto pipe = base::testing::make_pipe();
  const std::string text(1 << 20, 'x');
  std::thread interrupter{[] {
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  }};
  const auto started = std::chrono::steady_clock::now();
  const auto result = write_until_stopped(pipe.write.get(), text, *signals, error);
  interrupter.join();
  EXPECT_EQ(result, WriteResult::stopped) << error.message();
  EXPECT_EQ(signals->stop_signal(), SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Once stopped, every wait ends at once.
  base::UniqueHandle never{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(wait_readable(never.get(), *signals, 60s, error), WaitResult::stopped);
  EXPECT_EQ(write_until_stopped(pipe.write.get(), "more", *signals, error), WriteResult::stopped);
}

}  // namespace
}  // namespace kerv
