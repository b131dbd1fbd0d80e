#pragma once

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

#include "kerv/signal_channel.h"

// Running other copies of kerv: replacing this process, or starting one as a child and waiting for
// it while passing on the signals meant for the pair.
namespace kerv {

// This process's environment with each setting replacing or adding its variable, as NAME=value.
std::vector<std::string> environment_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings);

// Replaces this process with program (execve): args[0] is its argv[0]. Returns only when the exec
// failed, with the reason; a program or argument holding a NUL byte is refused (EINVAL), since the
// system would see only the text before it.
std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment);

// How long a child may take to end after a stop signal was passed on to it before it is killed.
inline constexpr std::chrono::milliseconds STOP_GRACE{2000};

// How a waited-for child ended: its exit code (exit_code_for_signal(N) when signal N ended it), and
// whether a stop signal was passed on to it meanwhile.
struct ChildExit {
  int code = 0;
  bool stop_passed_on = false;
};

// A child process on this process's standard streams, with the signal state this process was
// started with (see SignalChannel::restore_for_exec), bound to this process's life: the system
// kills it when this process ends, however it ends. Killed and reaped if still running when
// released. Move-only.
class ChildProcess {
 public:
  // Nothing, with the reason, when the program could not be started; a program or argument holding
  // a NUL byte is refused (EINVAL).
  static std::optional<ChildProcess> spawn(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& environment,
                                           const SignalChannel& signals, std::error_code& error);
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // Waits for the child to end, passing each stop signal on to it (one seen before the wait too).
  // A child still running STOP_GRACE after the first is killed, and the run counts as ended by
  // that stop signal: a stop must end the wait whatever the child makes of it.
  ChildExit wait_forwarding(SignalChannel& signals);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace kerv
