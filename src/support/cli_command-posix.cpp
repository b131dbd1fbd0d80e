#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/child_environment.h"
#include "base/system_error.h"
#include "harness/job_control.h"
#include "harness/orphans.h"
#include "support/fd.h"
#include "support/run_policy.h"
#include "support/run_process.h"
#include "support/stream_sink.h"

namespace support::detail {

namespace {

// Limits and graces are kept in running time: time the harness spends stopped by job control
// (its runs stopped with it) counts against none of them.
using Clock = harness::RunningClock;

// Pipes deliver at most their capacity (64 KiB by default) per read.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 16;
constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL{10};

// Held shared while a child is being started and exclusively while an executable is written.
// A child started on another thread inherits every descriptor open at that moment until it
// reaches exec; were one of them the write end of a fresh copy of the tool, running that copy
// would fail with "Text file busy". No child is started while a copy is open for writing, so none
// holds its descriptor, however long after posix_spawn returns it reaches its exec.
std::shared_mutex& spawn_lock() noexcept {
  static std::shared_mutex lock;
  return lock;
}

class SpawnFileActions {
 public:
  SpawnFileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int init_error() const noexcept { return error_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  int init_error() const noexcept { return error_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// Owns a started process, leader of its own group. Unless the run finished normally (an error, a
// cancellation, an exception), it kills the whole group and reaps the leader when released.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) noexcept : pid_(pid) {}
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup() {
    if (finished_) return;
    kill_group();
    int status = 0;
    std::error_code ignored;
    if (!reaped_) wait(status, 0, ignored);
  }

  bool reaped() const noexcept { return reaped_; }
  void finish() noexcept { finished_ = true; }

  // Also reaches members left after the leader was reaped: the group id stays theirs.
  void kill_group() const noexcept { ::kill(-pid_, SIGKILL); }

  // Asks the group to end by itself, as `kill` would; whether the request was sent.
  bool ask_to_stop() const noexcept { return ::kill(-pid_, SIGTERM) == 0; }

  // Reaps the leader if it has exited (with flags 0: once it exits); true when reaped.
  bool wait(int& status, int flags, std::error_code& error) noexcept {
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, flags);
      if (got == pid_) {
        reaped_ = true;
        return true;
      }
      if (got == 0) return false;
      if (errno != EINTR) {
        error = base::last_system_error();
        return false;
      }
    }
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  bool finished_ = false;
};

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` with the three pipe ends as its standard streams, in a process group of its own,
// with default signal dispositions and nothing blocked, in `directory` unless it is empty; no other
// descriptor reaches it. The group exists once this returns: a signal sent to it at once reaches
// the child.
int spawn(pid_t& pid, const std::string& program, std::vector<char*>& argv,
          std::vector<char*>& envp, const Pipe& in, const Pipe& out, const Pipe& err,
          const std::filesystem::path& directory) {
  SpawnFileActions actions;
  if (actions.init_error() != 0) return actions.init_error();
  if (!directory.empty()) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str())) {
      return rc;
    }
  }
  // closefrom must come after the dup2 actions: it would close their sources.
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO)) {
    return rc;
  }
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO)) {
    return rc;
  }
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO)) {
    return rc;
  }
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)) {
    return rc;
  }

  SpawnAttributes attributes;
  if (attributes.init_error() != 0) return attributes.init_error();
  // Every ignored signal (SIGPIPE above all) back to default, and none of the signals that the
  // harness blocks in its threads stays blocked: the tool starts as it would from a shell.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  const auto flags =
      static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  if (int rc = ::posix_spawnattr_setflags(attributes.get(), flags)) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all)) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &none)) return rc;
  if (int rc = ::posix_spawnattr_setpgroup(attributes.get(), 0)) return rc;

  const std::shared_lock no_executable_being_written(spawn_lock());
  if (int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                             envp.data())) {
    return rc;
  }
  // The child joins its group before its exec, but posix_spawn may return before that (a C
  // library may spawn by a plain fork, as under user-mode emulation), and until then the group
  // does not exist. So it is made here as well, as a shell does for its jobs: whichever of the two
  // comes first, the other changes nothing. The child refuses (EACCES) once it has exec'd, in its
  // group; ESRCH is a child that is gone already.
  if (::setpgid(pid, pid) != 0 && errno != EACCES && errno != ESRCH) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  return 0;
}

Fd open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// Reads what is there into `sink` through `buffer`; closes `stream` at end of file or on a read
// error (the stream then ends with what it gave so far).
void drain_once(Fd& stream, StreamSink& sink, std::string& buffer) {
  buffer.resize(READ_CHUNK);
  const ssize_t got = ::read(stream.get(), buffer.data(), READ_CHUNK);
  if (got > 0) sink.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) stream.reset();
}

// Takes what the pipe holds at this moment, without waiting for more, and closes it. Everything
// the program wrote before it exited is in the pipe or read already, however late this reader
// came; bounded by what is there now, so a holder that keeps writing cannot keep it reading.
// Whether the stream had ended (no writer left).
bool take_held_and_close(Fd& stream, StreamSink& sink, std::string& buffer) {
  int held = 0;
  if (::ioctl(stream.get(), FIONREAD, &held) != 0) held = 0;
  for (auto left = static_cast<std::size_t>(std::max(held, 0)); left > 0;) {
    buffer.resize(std::min(left, READ_CHUNK));
    const ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    sink.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    left -= static_cast<std::size_t>(got);
  }
  // With no writer left and nothing in it, a pipe reports a hang-up alone.
  pollfd end{stream.get(), POLLIN, 0};
  const bool ended = ::poll(&end, 1, 0) == 1 && end.revents == POLLHUP;
  stream.reset();
  return ended;
}

}  // namespace

std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  std::error_code error;
  const std::unique_lock no_child_starting(spawn_lock());
  // copy_file gives the copy the source's permissions, so it stays runnable.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return error;
}

RunOutput run_process(const CliCommand& command, base::NativeHandle cancel, ExitWatch watch,
                      std::chrono::milliseconds exit_grace) {
  const auto started = std::chrono::steady_clock::now();
  const Clock::time_point start = Clock::now();

  if (command.input_bytes().size() > INPUT_BYTES_AT_MOST) {
    return {std::nullopt, std::make_error_code(std::errc::argument_list_too_long)};
  }
  Pipe in;
  Pipe out;
  Pipe err;
  for (Pipe* pipe : {&in, &out, &err}) {
    if (std::error_code error = make_pipe(*pipe)) return {std::nullopt, error};
  }
  // Every pipe holds this much: the bytes are all in it before the program starts, and it reads
  // end of file after them.
  for (std::string_view left = command.input_bytes(); !left.empty();) {
    const ssize_t wrote = ::write(in.write.get(), left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return {std::nullopt, base::last_system_error()};
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }

  std::string program = command.program().string();
  std::vector<std::string> arg_texts;
  arg_texts.reserve(command.arguments().size() + 1);
  arg_texts.push_back(program);
  arg_texts.insert(arg_texts.end(), command.arguments().begin(), command.arguments().end());
  std::vector<std::string> env_texts = base::child_environment(command.settings());
  std::vector<char*> argv = null_terminated(arg_texts);
  std::vector<char*> envp = null_terminated(env_texts);

  pid_t pid = -1;
  // Declared before the child, so the group is forgotten only once it has been dealt with.
  harness::detail::TrackedGroup tracked;
  if (int rc = spawn(pid, program, argv, envp, in, out, err, command.working_directory())) {
    return {std::nullopt, base::errno_error(rc)};
  }
  tracked.attach(pid);
  ChildGroup child(pid);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  in.write.reset();  // the tool reads end of file on standard input (after the input's bytes)

  Fd process_fd = watch == ExitWatch::descriptor ? open_process_descriptor(pid) : Fd();

  RunResult result;
  std::array<Fd*, 2> streams{&out.read, &err.read};
  std::array<StreamSink, 2> sinks{StreamSink(command.stream_keep()),
                                  StreamSink(command.stream_keep())};
  std::string buffer;
  int status = 0;
  RunPolicy policy(command.time_limit(), exit_grace, STREAM_GRACE, command.stop_grace());

  for (;;) {
    const Clock::time_point now = Clock::now();
    const RunPolicy::Step step =
        policy.next(now - start, child.reaped(), *streams[0] || *streams[1]);
    if (step.action == RunPolicy::Action::done) break;
    if (step.action == RunPolicy::Action::ask_to_stop) {
      policy.asked(child.ask_to_stop());
      continue;
    }
    if (step.action == RunPolicy::Action::end_tree) {
      // The whole group: the relays the tool started hold the pipes too. A process that left the
      // group is out of reach and keeps them.
      child.kill_group();
      // A program that cleans up after itself but had to be ended leaves what it started in
      // groups of their own, now this process's orphans: they go before their files do.
      if (command.stop_grace()) harness::detail::end_orphans();
      continue;
    }
    if (step.action == RunPolicy::Action::take_held) {
      bool held = false;
      for (std::size_t i = 0; i < streams.size(); ++i) {
        if (*streams[i] && !take_held_and_close(*streams[i], sinks[i], buffer)) held = true;
      }
      policy.taken(held);
      continue;
    }

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    const auto watch_fd = [&fds, &count](int fd) {
      fds[count] = pollfd{fd, POLLIN, 0};
      return count++;
    };
    std::array<std::optional<nfds_t>, 2> stream_slot;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (*streams[i]) stream_slot[i] = watch_fd(streams[i]->get());
    }
    std::optional<nfds_t> exit_slot;
    if (!child.reaped() && process_fd) exit_slot = watch_fd(process_fd.get());
    std::optional<nfds_t> cancel_slot;
    // Once cancelled the event stays signalled: the program's end is all that is waited for.
    if (cancel >= 0 && !policy.cancelled()) cancel_slot = watch_fd(cancel);

    auto timeout = step.timeout(now - start);
    if (!child.reaped() && !process_fd) {
      timeout = std::min(timeout.value_or(EXIT_POLL_INTERVAL), EXIT_POLL_INTERVAL);
    }
    if (::poll(fds.data(), count, timeout ? static_cast<int>(timeout->count()) : -1) < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt,
              base::last_system_error()};  // the child's owner kills the group and reaps it
    }

    if (cancel_slot && fds[*cancel_slot].revents != 0) {
      policy.cancel();
      continue;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (stream_slot[i] && fds[*stream_slot[i]].revents != 0) {
        drain_once(*streams[i], sinks[i], buffer);
      }
    }
    const bool may_have_exited = exit_slot ? fds[*exit_slot].revents != 0 : !process_fd;
    if (!child.reaped() && may_have_exited) {
      std::error_code error;
      if (!child.wait(status, WNOHANG, error) && error) return {std::nullopt, error};
    }
  }
  child.finish();
  if (policy.cancelled())
    return {std::nullopt, std::make_error_code(std::errc::operation_canceled)};

  const RunPolicy::Outcome& outcome = policy.outcome();
  result.stdout_bytes = sinks[0].take();
  result.stdout_left_out = sinks[0].left_out();
  result.stderr_bytes = sinks[1].take();
  result.stderr_left_out = sinks[1].left_out();
  result.kept_at_most = command.stream_keep().value_or(0);
  result.timed_out = outcome.timed_out;
  result.leaked = outcome.leaked;
  result.streams_abandoned = outcome.streams_abandoned;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    // A run ended by the time limit has the code of a forcibly terminated process.
    result.code = outcome.ended_running ? 1 : -1;
    result.killed = outcome.ended_running;
    // Any other signal came from elsewhere: the program's own fault, or whoever killed it.
    if (!result.killed) result.crash = crash_end(*result.signal);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return {std::move(result), {}};
}

}  // namespace support::detail

namespace support {

std::string crash_end(std::int64_t how) {
  const char* name = ::sigabbrev_np(static_cast<int>(how));
  return "signal " + std::to_string(how) +
         (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
}

}  // namespace support
