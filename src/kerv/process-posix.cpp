/*
 * Starts other programs and turns the signals that matter meanwhile into data. A SignalChannel
 * blocks the stop signals and SIGCHLD and queues them on a descriptor; wait_readable polls it
 * beside another descriptor, while wait_forwarding polls it alone, to hand stops to a child and to
 * notice its end. Blocked and ignored signals outlive an exec, so children are spawned with
 * attributes that undo both.
 */
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "kerv/process.h"

extern char** environ;

namespace kerv {

namespace {

std::error_code errno_error(int value) { return {value, std::system_category()}; }

// Read by both the channel's mask and is_stop_signal; SpawnAttributes keeps a separate list that
// must cover these too.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// argv and envp views of owned strings; the strings must outlive the view.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// The spawn attributes that give a child a clean signal state, whatever this process blocks or
// ignores. Destroyed with the object.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset by name. The empty
    // mask likewise undoes the channel's blocking, which would leave a forwarded SIGTERM pending.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&attributes_, &empty);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

}  // namespace

std::vector<std::string> environment_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable{*entry};
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const auto& setting) {
      // The '=' check keeps longer names apart: setting A replaces A=1 but leaves AB=1. The size
      // test comes first to keep the index inside the entry.
      return variable.size() > setting.first.size() && variable.starts_with(setting.first) &&
             variable[setting.first.size()] == '=';
    });
    if (!replaced) result.emplace_back(variable);
  }
  for (const auto& [name, value] : settings) {
    result.push_back(std::string{name} + "=" + std::string{value});
  }
  return result;
}

std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
  auto argv = c_strings(args);
  auto envp = c_strings(environment);
  ::execve(program.c_str(), argv.data(), envp.data());
  return errno_error(errno);
}

bool is_stop_signal(int signal) noexcept {
  return std::find(std::begin(STOP_SIGNALS), std::end(STOP_SIGNALS), signal) !=
         std::end(STOP_SIGNALS);
}

std::optional<SignalChannel> SignalChannel::open(std::error_code& error) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : STOP_SIGNALS) sigaddset(&mask, signal);
  sigaddset(&mask, SIGCHLD);

  SignalChannel channel;
  // Blocking precedes signalfd, which reports only blocked signals: one arriving between the two
  // calls stays pending and is read later instead of ending the process.
  if (int result = ::sigprocmask(SIG_BLOCK, &mask, &channel.previous_mask_); result != 0) {
    error = errno_error(errno);
    return std::nullopt;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &channel.previous_pipe_);
  // Set before signalfd can fail, so that the early return below still restores the mask and
  // SIGPIPE.
  channel.restore_ = true;
  channel.fd_ = UniqueFd{::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC)};
  if (!channel.fd_) {
    error = errno_error(errno);
    return std::nullopt;
  }
  return channel;
}

// Clears the source's flag so that only one object restores; open relies on this when returning
// its local channel.
SignalChannel::SignalChannel(SignalChannel&& other) noexcept
    : fd_(std::move(other.fd_)),
      restore_(std::exchange(other.restore_, false)),
      previous_mask_(other.previous_mask_),
      previous_pipe_(other.previous_pipe_) {}

// The mask goes back last: a stop signal still unread can then take effect at once, even ending
// the process.
SignalChannel::~SignalChannel() {
  if (!restore_) return;
  fd_.reset();
  ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
  ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

std::vector<int> SignalChannel::take() {
  std::vector<int> signals;
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) break;
    signals.push_back(static_cast<int>(info.ssi_signo));
  }
  return signals;
}

WaitResult wait_readable(int fd, SignalChannel& signals, std::chrono::milliseconds timeout,
                         int& stop_signal) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
  // poll takes a negative timeout as endless, so -5 ms becomes 0; 3,000,000,000 ms becomes
  // INT_MAX, 2,147,483,647.
  const auto clamped = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  const int ready = ::poll(fds, 2, static_cast<int>(clamped));
  if (ready == 0) return WaitResult::timed_out;
  if (ready < 0) return WaitResult::ready;  // interrupted: the caller looks again
  // Looked at before fd, so a stop wins over waiting data. A lone SIGCHLD is consumed and gives
  // ready, which therefore does not prove that fd has data.
  if ((fds[1].revents & POLLIN) != 0) {
    for (int signal : signals.take()) {
      if (is_stop_signal(signal)) {
        stop_signal = signal;
        return WaitResult::stopped;
      }
    }
  }
  return WaitResult::ready;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                std::error_code& error) {
  auto argv = c_strings(args);
  auto envp = c_strings(environment);
  const SpawnAttributes attributes;
  pid_t pid = -1;
  if (int result =
          ::posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), envp.data());
      result != 0) {
    // posix_spawn returns its error number and need not set errno.
    error = errno_error(result);
    return std::nullopt;
  }
  return ChildProcess{pid};
}

ChildProcess::~ChildProcess() {
  // -1 marks a child already reaped or moved away; kill(-1) would signal every process this one
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildExit ChildProcess::wait_forwarding(SignalChannel& signals) {
  ChildExit result;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the pid may be reused by a stranger, so the destructor must not kill it.
      pid_ = -1;
      result.code = exit_code_of(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      pid_ = -1;  // not ours to wait for any more
      result.code = 1;
      return result;
    }
    // SIGCHLD is blocked and arrives on the channel, so this sleeps until the child changes state
    // or a signal is to be passed on.
    pollfd channel{signals.fd(), POLLIN, 0};
    // A child that ends after the waitpid above leaves SIGCHLD pending, so poll returns at once
    // and the exit is not missed.
    if (::poll(&channel, 1, -1) <= 0) continue;
    for (int signal : signals.take()) {
      if (is_stop_signal(signal)) {
        ::kill(pid_, signal);
        result.stop_passed_on = true;
      }
    }
  }
}

}  // namespace kerv
