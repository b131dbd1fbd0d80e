#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kerv/os/signal_channel.h"

// Running other copies of kerv: replacing this process, or starting one as a child and waiting for
// it while passing on the signals meant for the pair.
namespace kerv {

// A process ended by signal N is reported as having exited with this plus N, as a shell reports it.
inline constexpr int EXIT_CODE_SIGNAL_BASE = 128;
constexpr int exit_code_for_signal(int signal) noexcept { return EXIT_CODE_SIGNAL_BASE + signal; }
// The exit code of a child whose end the system could not tell, or that could not be started.
inline constexpr int EXIT_CODE_CHILD_FAILED = 1;

// Replaces this process with program: args[0] is its argv[0]. POSIX systems exec it. Windows has
// no exec: there program is started on this process's standard handles, in a job that ends it
// when this process ends, and this process waits for it and exits with its exit code; console
// control events reach both, and this process leaves them to the target. Returns only when program
// could not be run, with the reason; a program or argument holding a NUL byte is refused (EINVAL),
// since the system would see only the text before it.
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

// A child process on this process's standard streams (on Windows only they are inherited), with
// the signal state this process was started with (see SignalChannel::restore_for_exec), bound to
// this process's life: the system kills it when this process ends, however it ends (a parent-death
// signal on Linux, a job that ends with its last handle on Windows). Killed and reaped if still
// running when released. Move-only.
class ChildProcess {
 public:
  // Nothing, with the reason, when the program could not be started; a program or argument holding
  // a NUL byte is refused (EINVAL).
  static std::optional<ChildProcess> spawn(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& environment,
                                           const SignalChannel& signals, std::error_code& error);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits for the child to end, passing each stop signal on to it (one seen before the wait too).
  // On Windows the child shares this process's console and process group, so every console
  // control event that stops this process reaches the child by itself. A child still running
  // STOP_GRACE after the first stop is killed, and the run counts as ended by that stop signal: a
  // stop must end the wait whatever the child makes of it.
  ChildExit wait_forwarding(SignalChannel& signals);

  struct State;  // what the platform keeps: a pid, or the process and job handles

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kerv
