// The process helper's POSIX side: descriptors, fork, sessions and signals.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process_helper_platform.h"

extern char** environ;

namespace process_helper {

namespace {

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) std::_Exit(3);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

void write_all(Stream stream, std::string_view bytes) {
  write_fd(stream == Stream::err ? STDERR_FILENO : STDOUT_FILENO, bytes);
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string drain_stdin() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Forks a member of this group that sleeps `child_ms`, then says so on stdout and exits; writes
// its pid to `pid_file` when given, appearing whole.
int grandchild(long long child_ms, const std::string& pid_file) {
  const pid_t pid = ::fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    sleep_ms(child_ms);
    write_all(Stream::out, "grandchild done\n");
    std::_Exit(0);
  }
  write_pid_file(pid_file, std::to_string(pid));
  write_all(Stream::out, "leader done\n");
  return 0;
}

// Leaves a member of this group holding the pipes, says "before" once it exists (and writes its pid
// to `pid_file`, when given, appearing whole), then sleeps.
int hold_in_group(long long ms, const std::string& pid_file) {
  const pid_t pid = ::fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    sleep_ms(ms);
    std::_Exit(0);
  }
  write_pid_file(pid_file, std::to_string(pid));
  write_all(Stream::out, "before\n");
  sleep_ms(ms);
  return 0;
}

// Leaves a process in a session of its own holding the pipes for `ms`, prints its pid, then sleeps
// `then_ms` and exits.
int hold_outside_group(long long ms, long long then_ms) {
  int sync[2];
  if (::pipe(sync) != 0) return 3;
  const pid_t pid = ::fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    ::close(sync[0]);
    ::setsid();
    write_fd(sync[1], "x");
    ::close(sync[1]);
    sleep_ms(ms);
    std::_Exit(0);
  }
  ::close(sync[1]);
  char byte = 0;
  if (::read(sync[0], &byte, 1) != 1) return 3;
  write_all(Stream::out, "holder " + std::to_string(pid) + '\n');
  sleep_ms(then_ms);
  return 0;
}

// The descriptors open in this process, apart from the one listing them.
int list_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
  write_all(Stream::out, out + '\n');
  return 0;
}

// Process group, blocked and ignored signals, as the kernel reports them.
int process_state() {
  std::string out = "leads group: " + std::string(::getpgid(0) == ::getpid() ? "yes" : "no") + '\n';
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out += line + '\n';
  }
  write_all(Stream::out, out);
  return 0;
}

int end_by_signal(int signal) {
  // A crash's signal leaves no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::raise(signal);
  return 3;
}

}  // namespace process_helper
