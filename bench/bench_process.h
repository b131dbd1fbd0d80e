#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/child_environment.h"
#include "base/system_error.h"
#include "support/fd.h"

// Process plumbing shared by the benchmark programs: descriptor and spawn-action owners, a child
// that is reaped on every path. A child's environment is base::child_environment.
namespace bench {

using Clock = std::chrono::steady_clock;

inline double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

using support::Fd;

// A close-on-exec pipe, so that only the child it is handed to inherits it.
struct Pipe : support::Pipe {
  static std::optional<Pipe> open(std::error_code& error) {
    Pipe pipe;
    error = support::make_pipe(pipe);
    if (error) return std::nullopt;
    return pipe;
  }
};

// posix_spawn file actions giving the child its three standard streams: the given descriptors, or
// /dev/null where one is -1.
class StdStreams {
 public:
  StdStreams(int in, int out, int err) {
    error_ = ::posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    const int sources[3] = {in, out, err};
    for (int target = 0; target < 3 && error_ == 0; ++target) {
      error_ = sources[target] >= 0
                   ? ::posix_spawn_file_actions_adddup2(&actions_, sources[target], target)
                   : ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                        target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  StdStreams(const StdStreams&) = delete;
  StdStreams& operator=(const StdStreams&) = delete;
  ~StdStreams() { ::posix_spawn_file_actions_destroy(&actions_); }

  int error() const noexcept { return error_; }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

// How a reaped child ended: its exit code, or 128 plus the signal that ended it.
inline int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A started child process. Released before it was waited for, it is killed and reaped.
class Child {
 public:
  // Starts argv[0] with argv and envp; streams as StdStreams takes them.
  static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& envp, int in, int out, int err,
                                    std::error_code& error) {
    const StdStreams streams(in, out, err);
    if (streams.error() != 0) {
      error = base::errno_error(streams.error());
      return std::nullopt;
    }
    std::vector<char*> arg_pointers = pointers(argv);
    std::vector<char*> env_pointers = pointers(envp);
    pid_t pid = -1;
    if (const int rc = ::posix_spawn(&pid, argv.front().c_str(), streams.get(), nullptr,
                                     arg_pointers.data(), env_pointers.data())) {
      error = base::errno_error(rc);
      return std::nullopt;
    }
    return Child(pid);
  }

  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)wait(nullptr);
  }

  pid_t pid() const noexcept { return pid_; }

  // Waits for the exit; the exit code (exit_code_of), or -1 when waiting failed. `usage` receives
  // the child's resource usage, its peak resident size included.
  int wait(rusage* usage) noexcept {
    int status = 0;
    for (;;) {
      const pid_t got = ::wait4(pid_, &status, 0, usage);
      if (got == pid_) break;
      if (got < 0 && errno == EINTR) continue;
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return exit_code_of(status);
  }

 private:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}

  static std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
  }

  pid_t pid_ = -1;
};

}  // namespace bench
