#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kerv/file_io.h"

// Running other copies of kerv: replacing this process, or starting one as a child and waiting for
// it while passing on the signals meant for the pair.
namespace kerv {

// This process's environment with each setting replacing or adding its variable, as NAME=value.
std::vector<std::string> environment_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings);

// Replaces this process with program (execve): args[0] is its argv[0]. Returns only when the exec
// failed, with the reason.
std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment);

// The signals that end a listener (SIGINT, SIGTERM, SIGHUP) plus SIGCHLD, blocked for the life of
// the object and read from a descriptor, so that waits see them as events and every exit path runs
// its clean-up. SIGPIPE is ignored meanwhile: a closed output is reported as a write error. Only
// for a single-threaded process; restores the mask and SIGPIPE's disposition on release.
class SignalChannel {
 public:
  static std::optional<SignalChannel> open(std::error_code& error);
  SignalChannel(SignalChannel&& other) noexcept;
  SignalChannel& operator=(SignalChannel&&) = delete;
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;
  ~SignalChannel();

  int fd() const noexcept { return fd_.get(); }
  // Every signal that has arrived, without waiting.
  std::vector<int> take();

 private:
  SignalChannel() = default;
  UniqueFd fd_;
  bool restore_ = false;
  sigset_t previous_mask_{};
  struct sigaction previous_pipe_ {};
};

// True for the signals that end a listener.
bool is_stop_signal(int signal) noexcept;

// What waiting for an inbox descriptor gave.
enum class WaitResult { ready, timed_out, stopped };

// Waits until fd is readable, a stop signal arrives (its number in stop_signal) or timeout passes.
WaitResult wait_readable(int fd, SignalChannel& signals, std::chrono::milliseconds timeout,
                         int& stop_signal);

// How a waited-for child ended: its exit code (128 + N when signal N ended it), and whether a stop
// signal was passed on to it meanwhile.
struct ChildExit {
  int code = 0;
  bool stop_passed_on = false;
};

// A child process started with posix_spawn: standard streams inherited, signal mask empty and
// dispositions default. Killed and reaped if still running when released. Move-only.
class ChildProcess {
 public:
  static std::optional<ChildProcess> spawn(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& environment,
                                           std::error_code& error);
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // Waits for the child to end, passing each stop signal on to it.
  ChildExit wait_forwarding(SignalChannel& signals);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace kerv
