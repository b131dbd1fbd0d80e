// A stand-in for a tool under check: each subcommand is one way a launched program behaves, for the
// tests of the process runner and of the fixtures.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) std::_Exit(3);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// NAME=value for each name (NAME unset when absent), one a line; with no names, every entry of
// the environment, each ended by a NUL (values may hold line breaks).
int print_env(const std::vector<std::string>& names) {
  std::string out;
  if (names.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) out += std::string(*entry) + '\0';
  }
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    out += value != nullptr ? name + '=' + value + '\n' : name + " unset\n";
  }
  write_all(STDOUT_FILENO, out);
  return 0;
}

int read_stdin() {
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  write_all(STDOUT_FILENO, "stdin " + std::to_string(total) + " bytes\n");
  return 0;
}

int write_invalid_utf8() {
  write_all(STDOUT_FILENO, "before \xFF\xFE after \xE2\x82");
  write_all(STDERR_FILENO, "err \xC0\xAF end");
  return 0;
}

// `bytes` bytes of a pattern (byte i is i % 251) on one stream; the other stays empty.
int flood(std::size_t bytes, const std::string& stream) {
  const int fd = stream == "stderr" ? STDERR_FILENO : STDOUT_FILENO;
  std::string block(std::size_t{1} << 20, '\0');
  std::size_t written = 0;
  while (written < bytes) {
    const std::size_t n = std::min(block.size(), bytes - written);
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>((written + i) % 251);
    write_all(fd, std::string_view(block.data(), n));
    written += n;
  }
  return 0;
}

void write_pid_file(const std::string& pid_file, pid_t pid) {
  if (pid_file.empty()) return;
  const std::string partial = pid_file + ".partial";
  std::ofstream(partial) << pid << '\n';
  std::filesystem::rename(partial, pid_file);
}

// Forks a member of this group that sleeps `child_ms`, then says so on stdout and exits; writes
// its pid to `pid_file` when given, appearing whole.
int grandchild(long long child_ms, const std::string& pid_file) {
  const pid_t pid = ::fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    sleep_ms(child_ms);
    write_all(STDOUT_FILENO, "grandchild done\n");
    std::_Exit(0);
  }
  write_pid_file(pid_file, pid);
  write_all(STDOUT_FILENO, "leader done\n");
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
  write_pid_file(pid_file, pid);
  write_all(STDOUT_FILENO, "before\n");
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
    write_all(sync[1], "x");
    ::close(sync[1]);
    sleep_ms(ms);
    std::_Exit(0);
  }
  ::close(sync[1]);
  char byte = 0;
  if (::read(sync[0], &byte, 1) != 1) return 3;
  write_all(STDOUT_FILENO, "holder " + std::to_string(pid) + '\n');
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
  write_all(STDOUT_FILENO, out + '\n');
  return 0;
}

// Process group, blocked and ignored signals, as the kernel reports them.
int process_state() {
  std::string out = "leads group: " + std::string(::getpgid(0) == ::getpid() ? "yes" : "no") + '\n';
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out += line + '\n';
  }
  write_all(STDOUT_FILENO, out);
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{"a launched program for the process runner's tests"};
  app.require_subcommand(1);

  std::vector<std::string> names;
  app.add_subcommand("env", "print environment variables")->add_option("names", names);
  app.add_subcommand("stdin", "read standard input to its end and count it");
  app.add_subcommand("invalid-utf8", "write bytes that are not UTF-8 on both streams");
  std::size_t flood_bytes = 0;
  std::string flood_stream = "stdout";
  auto* flood_cmd = app.add_subcommand("flood", "write a pattern of N bytes on one stream");
  flood_cmd->add_option("bytes", flood_bytes)->required();
  flood_cmd->add_option("stream", flood_stream)->check(CLI::IsMember({"stdout", "stderr"}));
  long long ms = 0;
  auto* sleep_cmd = app.add_subcommand("sleep", "say \"before\", then sleep");
  sleep_cmd->add_option("ms", ms)->required();
  std::string pid_file;
  auto* grandchild_cmd =
      app.add_subcommand("grandchild", "exit, leaving a group member that writes later");
  grandchild_cmd->add_option("ms", ms)->required();
  grandchild_cmd->add_option("--pid-file", pid_file, "where to write the member's pid");
  auto* hold_cmd =
      app.add_subcommand("hold-in-group", "leave a group member holding the pipes, then sleep");
  hold_cmd->add_option("ms", ms)->required();
  hold_cmd->add_option("--pid-file", pid_file, "where to write the member's pid");
  long long then_ms = 0;
  auto* outside_cmd =
      app.add_subcommand("hold-outside-group", "leave a new session holding the pipes, then exit");
  outside_cmd->add_option("ms", ms)->required();
  outside_cmd->add_option("--then-sleep", then_ms, "how long to run on before exiting");
  int code = 0;
  app.add_subcommand("exit", "write to both streams and exit with a code")
      ->add_option("code", code)
      ->required();
  int signal_number = 0;
  app.add_subcommand("signal", "end by a signal")->add_option("signal", signal_number)->required();
  app.add_subcommand("fds", "list the open file descriptors");
  app.add_subcommand("state", "print process group and signal state");

  CLI11_PARSE(app, argc, argv);
  const std::string mode = app.get_subcommands().front()->get_name();

  if (mode == "env") return print_env(names);
  if (mode == "stdin") return read_stdin();
  if (mode == "invalid-utf8") return write_invalid_utf8();
  if (mode == "flood") return flood(flood_bytes, flood_stream);
  if (mode == "sleep") {
    write_all(STDOUT_FILENO, "before\n");
    sleep_ms(ms);
    return 0;
  }
  if (mode == "grandchild") return grandchild(ms, pid_file);
  if (mode == "hold-in-group") return hold_in_group(ms, pid_file);
  if (mode == "hold-outside-group") return hold_outside_group(ms, then_ms);
  if (mode == "exit") {
    write_all(STDOUT_FILENO, "out");
    write_all(STDERR_FILENO, "err");
    return code;
  }
  if (mode == "signal") {
    ::raise(signal_number);
    return 3;
  }
  if (mode == "fds") return list_fds();
  if (mode == "state") return process_state();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (...) {
  }
  return 3;
}
