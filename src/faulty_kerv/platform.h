#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/native_handle.h"

// What the kerv double does the platform's way: where a POSIX program would fork, it starts a copy
// of itself (a follower); it watches for another process's end; and it ends as a killed program
// ends.
namespace faulty_kerv {

enum class Reach {
  // A process of the run: ended with the run's process group (on Windows, its job).
  run,
  // Out of the run's reach where the system allows it: a session of its own on POSIX systems. On
  // Windows nothing started inside a job leaves it, so there it stays a process of the run, which
  // its runner ends once it has held the output past the run's end.
  outside,
};

// Starts this program again with args (after its name) on this process's standard streams and
// environment, and returns once it runs that program (out of reach by then, when it is to be), not
// waiting for its end. False when it could not be started.
bool start_follower(const std::vector<std::string>& args, Reach reach);

// Watches process pid, this process's parent, from construction on.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::int64_t pid);
  // Returns once the process has ended (at once when it had ended before construction).
  void wait_for_end();

 private:
  std::int64_t pid_;
  base::UniqueNative process_;  // Windows: the process, opened at construction
};

// Ends this process at once, as a program ends that something killed: by SIGKILL on POSIX systems,
// where it leaves no exit code. On Windows every end has an exit code, and one that a killer
// chooses (1, say) cannot be told from an exit: there it ends with the code the system gives a
// program ended by a fault, which no program exits with by itself.
[[noreturn]] void end_as_killed();

// That end in the platform's own numbering, as support::crash_end takes it: the signal on POSIX
// systems, the exit code on Windows. A runner takes it for a crash: no sound run ends so.
extern const std::int64_t KILLED_BY;

// Ends this process by a crash of its own, without leaving a core file: SIGABRT on POSIX systems,
// on Windows the access violation's status, which is what a crash there ends with.
[[noreturn]] void end_as_crashed();
// That end as support::crash_end takes it.
extern const std::int64_t CRASHED_BY;

// Points this process's standard output or standard error at the null device, so that what a
// program it hands over to writes there is lost. Where the system has no null device (a root that
// holds nothing but the program), at a file in `home` that nobody reads and the home's removal
// takes along.
enum class StandardStream { input, output, error };
void discard(StandardStream stream, const std::filesystem::path& home);

// Points this process's standard error where its standard output goes (2>&1).
void join_error_to_output();

// A text (as the programs keep theirs) through the conversion that a program made for another
// system's text would put it through, and back: on POSIX systems decoded as UTF-8, each invalid
// sequence becoming U+FFFD; on Windows through the ANSI code page, each character it lacks
// becoming '?' (or its nearest letter).
std::string through_legacy_text(std::string_view text);

// Output as a program writes it that relays it as text: on POSIX systems line by line, each line
// ended by a line feed (one is added after the last); on Windows in the C runtime's text mode, each
// line feed written as CR LF.
std::string relayed_as_text(std::string_view output);

// Runs program (args[0] its name as it sees it) in environment (NAME=value entries) with its
// standard output on a pipe that this process reads to the end into `output`, its other standard
// streams this process's, and waits for it. Its exit code, or nothing with the reason.
std::optional<int> run_reading_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment,
                                      std::string& output, std::error_code& error);

// Whether this system has the parser of command lines that hand_over_to_line hands over to: on
// POSIX systems /bin/sh, which a root holding nothing but the program lacks; Windows always.
bool has_command_line_parser();

// Hands this process over to a line of text as the system's parser of command lines takes it:
// /bin/sh -c LINE (an exec) on POSIX systems; on Windows the command line of a child whose
// program the system finds in it, waited for, whose exit code this process exits with. Returns
// only when the line could not be run, with the reason.
std::error_code hand_over_to_line(const std::string& line,
                                  const std::vector<std::string>& environment);

// Interrupts this process's parent as a Ctrl-C typed where it runs would: SIGINT on POSIX
// systems, a Ctrl-C event to the processes on this console on Windows.
void interrupt_parent();

}  // namespace faulty_kerv
