/*
 * Builds on pipes, fork and poll what tests wait on and end. A Raisable is a pipe: raise() writes
 * a byte that makes the read end readable, and lower() drains it. An OtherProcess is a forked
 * child that only pauses until end() kills and reaps it. The link functions return their failures
 * as text.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/system_error.h"
#include "base/testing/system.h"

namespace base::testing {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(last_system_error(), what); }

}  // namespace

Raisable::Raisable() {
  Pipe pipe = make_pipe();
  wait_ = std::move(pipe.read);
  raise_ = std::move(pipe.write);
  ::fcntl(wait_.get(), F_SETFL, O_NONBLOCK);
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // The old value is copied before setenv, which may change the text getenv points to.
  if (const char* was = std::getenv(name_.c_str())) {
    was_set_ = true;
    was_ = was;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (was_set_) {
    ::setenv(name_.c_str(), was_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void Raisable::raise() {
  if (::write(raise_.get(), "x", 1) != 1) fail("cannot raise");
}

void Raisable::lower() {
  char buffer[64];
  // The read end does not block, so an empty pipe ends the loop instead of hanging it. After 100
  // raises, two reads take 64 and 36 bytes and a third finds nothing.
  while (::read(wait_.get(), buffer, sizeof buffer) > 0) {
  }
}

OtherProcess::OtherProcess() {
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot start a process");
  if (pid == 0) {
    // The child never leaves this loop, so it runs none of the test's code; pause returns after a
    // handled signal.
    for (;;) ::pause();
  }
  id_ = pid;
}

void OtherProcess::end() noexcept {
  // Once reaped, the id may go to another process: a second call, such as the destructor's, must
  // not signal it.
  if (ended_) return;
  ended_ = true;
  const auto pid = static_cast<pid_t>(id_);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool wait_ready(NativeHandle handle, std::chrono::milliseconds timeout) {
  pollfd ready{handle, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(timeout.count())) > 0;
}

Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("cannot make a pipe");
  return {UniqueFd{ends[0]}, UniqueFd{ends[1]}};
}

UniqueNative open_for_reading(const std::filesystem::path& file) {
  return UniqueFd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
}

UniqueNative open_write_only(const std::filesystem::path& file) {
  return UniqueFd{::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
}

NativeHandle closed_handle() {
  const int fd = ::dup(STDIN_FILENO);
  ::close(fd);
  // The next descriptor opened may take this number again, so use it before opening anything.
  return fd;
}

std::string make_link(LinkKind kind, const std::filesystem::path& at,
                      const std::filesystem::path& target) {
  return make_system_link(kind, at, target);
}

std::string make_links(const std::filesystem::path& dir, const std::filesystem::path& outside) {
  for (const auto& [kind, name, target] :
       {std::tuple{LinkKind::directory_link, "link_to_dir", outside / "sub"},
        std::tuple{LinkKind::file_link, "link_to_file", outside / "file"}}) {
    if (auto reason = make_link(kind, dir / name, target); !reason.empty()) return reason;
  }
  // A directory link stands where Windows would have a junction.
  return make_link(LinkKind::directory_link, dir / "junction", outside / "sub");
}

}  // namespace base::testing
