#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the process helper does the platform's way. Every function that returns an int gives the
// exit status of its subcommand (3 when the system refused a step).
namespace process_helper {

enum class Stream { out, err };

// Writes all of `bytes` to the stream, unbuffered and unchanged; exits with 3 when it cannot.
void write_all(Stream stream, std::string_view bytes);

void sleep_ms(long long ms);

// Writes `pid` and a line end to `pid_file` so that it appears whole; nothing when it is empty.
void write_pid_file(const std::string& pid_file, const std::string& pid);

// Every entry of this process's environment, NAME=value, as UTF-8.
std::vector<std::string> environment();

// Reads standard input to its end; the bytes it held.
std::string drain_stdin();

// Leaves a member of this run that sleeps `child_ms`, then says so on stdout and exits; writes its
// pid to `pid_file` when given.
int grandchild(long long child_ms, const std::string& pid_file);

// Leaves a member of this run holding the pipes, says "before" once it exists (and writes its pid
// to `pid_file`, when given), then sleeps.
int hold_in_group(long long ms, const std::string& pid_file);

// Leaves a process outside this run (a session of its own; on Windows, outside the job) holding
// the pipes for `ms`, prints "holder PID", then sleeps `then_ms` and exits.
int hold_outside_group(long long ms, long long then_ms);

// What another mode left behind (Windows, which cannot fork): sleeps `ms`, then says `say` if any.
int member(long long ms, const std::string& say);

// POSIX systems only; elsewhere they say why not and exit with 2.
int end_by_signal(int signal);
int list_fds();
int process_state();

}  // namespace process_helper
