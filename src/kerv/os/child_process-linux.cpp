#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/c_strings.h"
#include "base/system_error.h"
#include "base/unique_handle.h"
#include "kerv/os/child_process.h"

namespace kerv {

namespace {

bool holds_nul(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const auto has = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  return has(program.native()) || std::any_of(args.begin(), args.end(), has);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return exit_code_for_signal(WTERMSIG(status));
  return EXIT_CODE_CHILD_FAILED;
}

// Writes value whole to fd from a forked child; nothing else can be done there if it fails.
void report_errno(int fd, int value) noexcept {
  while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
  if (holds_nul(program, args)) return base::errno_error(EINVAL);
  auto argv = base::c_strings(args);
  auto envp = base::c_strings(environment);
  ::execve(program.c_str(), argv.data(), envp.data());
  return base::errno_error(errno);
}

std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                const SignalChannel& signals,
                                                std::error_code& error) {
  if (holds_nul(program, args)) {
    error = base::errno_error(EINVAL);
    return std::nullopt;
  }
  auto argv = base::c_strings(args);
  auto envp = base::c_strings(environment);
  // The child reports a failed exec through this pipe; a successful exec closes it empty.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = base::errno_error(errno);
    return std::nullopt;
  }
  base::UniqueFd report_read{ends[0]};
  base::UniqueFd report_write{ends[1]};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = base::errno_error(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The death signal is set before the parent is
    // looked at, so a parent that died before it was set is seen here and one that dies after is
    // seen by the system.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      report_errno(report_write.get(), errno);
      ::_exit(EXIT_CODE_CHILD_FAILED);
    }
    if (::getppid() != parent) ::_exit(EXIT_CODE_CHILD_FAILED);
    signals.restore_for_exec();
    ::execve(program.c_str(), argv.data(), envp.data());
    report_errno(report_write.get(), errno);
    ::_exit(EXIT_CODE_CHILD_FAILED);
  }
  ChildProcess child{std::make_unique<State>(State{pid})};
  report_write.reset();
  int reported = 0;
  ssize_t got = 0;
  while ((got = ::read(report_read.get(), &reported, sizeof reported)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof reported)) {
    error = base::errno_error(reported);
    return std::nullopt;  // the child is reaped on release
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (!state_ || state_->pid <= 0) return;
  ::kill(state_->pid, SIGKILL);
  while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildExit ChildProcess::wait_forwarding(SignalChannel& signals) {
  pid_t& pid = state_->pid;
  using Clock = std::chrono::steady_clock;
  ChildExit result;
  std::vector<int> to_pass_on;
  if (const int stop = signals.stop_signal(); stop != 0) to_pass_on.push_back(stop);
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  for (;;) {
    for (int signal : to_pass_on) {
      ::kill(pid, signal);
      result.stop_passed_on = true;
      if (!kill_at) kill_at = Clock::now() + STOP_GRACE;
    }
    to_pass_on.clear();
    if (kill_at && !killed && Clock::now() >= *kill_at) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      pid = -1;
      result.code = killed ? exit_code_for_signal(signals.stop_signal()) : exit_code_of(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      pid = -1;  // not ours to wait for any more
      result.code = EXIT_CODE_CHILD_FAILED;
      return result;
    }
    // SIGCHLD is blocked and arrives on the channel, so this sleeps until the child changes state,
    // a signal is to be passed on or the grace runs out.
    int timeout = -1;
    if (kill_at && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd channel{signals.stop_handle(), POLLIN, 0};
    if (::poll(&channel, 1, timeout) > 0) signals.check(&to_pass_on);
  }
}

}  // namespace kerv
