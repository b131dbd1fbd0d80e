// The kerv double's POSIX side: followers by posix_spawn, a parent watched by the parent id, an end
// by SIGKILL, the handovers that its faults make by exec and posix_spawn.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/c_strings.h"
#include "base/own_program.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "faulty_kerv/platform.h"

namespace faulty_kerv {

const std::int64_t KILLED_BY = SIGKILL;
const std::int64_t CRASHED_BY = SIGABRT;

bool start_follower(const std::vector<std::string>& args, Reach reach) {
  const std::string program = base::program_file().string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = base::c_strings(words);
  // posix_spawn may return before the follower has left for a session of its own (a C library may
  // spawn by a plain fork, as under user-mode emulation), and this process's run could end its
  // group with the follower still in it. The follower holds this pipe's write end until its exec
  // closes it, by which time it has its session: end of file says so.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const base::UniqueFd exec_seen{ends[0]};
  base::UniqueFd held_until_exec{ends[1]};
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (reach == Reach::outside) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  held_until_exec.reset();
  char byte = 0;
  while (error == 0 && ::read(exec_seen.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  return error == 0;
}

ProcessWatch::ProcessWatch(std::int64_t pid) : pid_(pid) {}

// pid is this process's parent: once it has ended, this process has another.
void ProcessWatch::wait_for_end() {
  while (::getppid() == pid_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void end_as_killed() {
  ::raise(SIGKILL);
  std::_Exit(1);  // not reached
}

void end_as_crashed() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::abort();
}

void interrupt_parent() { ::kill(::getppid(), SIGINT); }

void discard(StandardStream stream, const std::filesystem::path& home) {
  const bool input = stream == StandardStream::input;
  base::UniqueFd sink{::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC)};
  if (!sink) {
    const std::string file = (home / ".discarded-output").string();
    sink = base::UniqueFd{::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  }
  const int target = input                              ? STDIN_FILENO
                     : stream == StandardStream::output ? STDOUT_FILENO
                                                        : STDERR_FILENO;
  if (sink) ::dup2(sink.get(), target);
}

void join_error_to_output() { ::dup2(STDOUT_FILENO, STDERR_FILENO); }

std::string through_legacy_text(std::string_view text) { return base::decode_lossy(text); }

std::string relayed_as_text(std::string_view output) {
  std::string lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    lines += output.substr(0, end);
    lines += '\n';
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  }
  return lines;
}

bool has_command_line_parser() { return ::access("/bin/sh", X_OK) == 0; }

std::optional<int> run_reading_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment,
                                      std::string& output, std::error_code& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = base::last_system_error();
    return std::nullopt;
  }
  base::UniqueFd read_end{ends[0]};
  base::UniqueFd write_end{ends[1]};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  auto argv = base::c_strings(args);
  auto envp = base::c_strings(environment);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) {
    error = base::errno_error(spawned);
    return std::nullopt;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

std::error_code hand_over_to_line(const std::string& line,
                                  const std::vector<std::string>& environment) {
  const std::vector<std::string> args{"/bin/sh", "-c", line};
  auto argv = base::c_strings(args);
  auto envp = base::c_strings(environment);
  ::execve("/bin/sh", argv.data(), envp.data());
  return base::last_system_error();
}

}  // namespace faulty_kerv
