#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace support {

// What one finished run gave: how it ended and every byte of both output streams.
struct RunResult {
  std::int32_t code = -1;          // exit code; 1 if killed at the time limit, -1 for other signals
  std::optional<int> signal;       // the signal that ended it, if one did (never on Windows)
  bool timed_out = false;          // the time limit fired and the process group was killed
  bool killed = false;             // the time limit ended the program itself (its code is then 1)
  bool streams_abandoned = false;  // a process outside the group held a pipe past the grace period
  // The program exited, but a process it left behind still held its output open a short grace
  // later: reading stopped there, and the result holds what was read until then.
  bool leaked = false;
  std::chrono::milliseconds elapsed{0};
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Of a stream longer than the command keeps (CliCommand::keep_at_most), the bytes left out of
  // its middle, after the first half of what is kept; 0 when every byte was kept.
  std::size_t stdout_left_out = 0;
  std::size_t stderr_left_out = 0;
  std::size_t kept_at_most = 0;  // what the command kept of each stream; 0 for every byte
  // How the program crashed, when it did: it ended by a signal that the runner did not send (on
  // Windows by an exception, its NTSTATUS code as its exit code), as crash_end() tells it; empty
  // for an exit, and for the runner's own end of the program at its time limit.
  std::string crash;
};

// Either a RunResult, or the error that kept the run from starting or from being waited for.
struct RunOutput {
  std::optional<RunResult> result;
  std::error_code error;
  explicit operator bool() const noexcept { return result.has_value(); }
};

// The most bytes a command gives its program on standard input: what any pipe holds, so that they
// are all in the pipe before the program starts.
inline constexpr std::size_t INPUT_BYTES_AT_MOST = 4096;

// One run of a program: arguments, environment settings on top of this process's environment (a
// later setting of a name replaces an earlier one and the inherited value), an optional time limit,
// and, where a run asks for them, its current directory and bytes on its standard input. No shell
// is involved. A command serves one run.
class CliCommand {
 public:
  explicit CliCommand(std::filesystem::path program);

  CliCommand& arg(std::string value);
  CliCommand& args(std::initializer_list<std::string_view> values);
  CliCommand& env(std::string name, std::string value);
  CliCommand& timeout(std::chrono::milliseconds limit);
  // For a program that cleans up after itself (another check program): at the time limit or a
  // cancellation it is first asked to stop (SIGTERM to its process group; on Windows Ctrl-Break to
  // its process group) and given `grace` to end by itself before its tree is ended; what it
  // started and left behind when it had to be ended is ended then too. Without it, the tree is
  // ended at once.
  CliCommand& stop_first(std::chrono::milliseconds grace);
  // Keeps at most `bytes` of each output stream, its first and last halves (with the count of
  // those left out between), however much the program writes: memory stays bounded. Every byte
  // is kept without it.
  CliCommand& keep_at_most(std::size_t bytes);
  // The program starts in `dir` instead of this process's current directory.
  CliCommand& directory(std::filesystem::path dir);
  // The program reads `bytes` on standard input, then end of file; a run with more than
  // INPUT_BYTES_AT_MOST of them gives std::errc::argument_list_too_long and starts nothing.
  CliCommand& input(std::string bytes);

  // Runs the program to completion: standard input at end of file (after the input's bytes, when
  // the command has some), both output streams drained
  // until every holder closed them, the exit waited for (at most the time limit, after which the
  // process group is killed). Once the program has exited, its output is read for a short grace
  // only: a process it left behind cannot hold the run open. Time the harness spends stopped by
  // job control does not count against the limit. Writes a transcript of the run to the running
  // check's output.
  RunOutput output();

  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::string>& arguments() const noexcept { return args_; }
  const std::vector<std::pair<std::string, std::string>>& settings() const noexcept { return env_; }
  const std::optional<std::chrono::milliseconds>& time_limit() const noexcept { return timeout_; }
  const std::optional<std::chrono::milliseconds>& stop_grace() const noexcept {
    return stop_grace_;
  }
  const std::optional<std::size_t>& stream_keep() const noexcept { return stream_keep_; }
  // Empty: this process's current directory.
  const std::filesystem::path& working_directory() const noexcept { return directory_; }
  const std::string& input_bytes() const noexcept { return input_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::chrono::milliseconds> stop_grace_;
  std::optional<std::size_t> stream_keep_;
  std::filesystem::path directory_;
  std::string input_;
};

// What a transcript says of a run that its time limit or its grace ended, or that could not be
// started: the ends that a machine too busy for a run's time limits can give it. Each is text of
// the transcript's own lines, which are indented two spaces (what the program printed, four).
inline constexpr std::string_view TRANSCRIPT_KILLED = "killed at the time limit";
inline constexpr std::string_view TRANSCRIPT_OPEN_PAST_LIMIT = "passed with its output still open";
inline constexpr std::string_view TRANSCRIPT_ABANDONED = "output abandoned";
inline constexpr std::string_view TRANSCRIPT_LEAK = "\n  LEAK: ";
inline constexpr std::string_view TRANSCRIPT_NOT_STARTED = "\n  could not run: ";
inline constexpr std::array TRANSCRIPT_BUSY_MACHINE_MARKS{
    TRANSCRIPT_KILLED, TRANSCRIPT_OPEN_PAST_LIMIT, TRANSCRIPT_LEAK, TRANSCRIPT_ABANDONED,
    TRANSCRIPT_NOT_STARTED};

// A word as a POSIX shell would need it quoted to read it back unchanged.
std::string shell_quote(std::string_view word);

// The block a run leaves in the running check's output: the command line with its environment
// settings, as a shell would take it, then how the run ended, its elapsed time and stream sizes, a
// LEAK line when the program left a process holding its output, and then what it printed on each
// stream, decoded, indented, and cut to its first and last TRANSCRIPT_EDGE_BYTES when longer.
std::string transcript(const CliCommand& command, const RunOutput& output);

inline constexpr std::size_t TRANSCRIPT_EDGE_BYTES = 4096;

// A stream as a failure message shows it: whole up to SHOWN_STREAM_BYTES, beyond that its first
// and last halves with "[... N bytes left out ...]" between (never a character split), so that a
// report stays readable however much a program printed.
std::string shown(std::string_view stream);

inline constexpr std::size_t SHOWN_STREAM_BYTES = std::size_t{1} << 20;

// "[... N bytes left out ...]": what a cut stream shows in place of its middle.
std::string left_out_mark(std::size_t bytes);

// How a program that crashed ended, from the platform's number of that end (a signal; on Windows
// the NTSTATUS code): "signal 11 (SIGSEGV)", "exception 0xC0000005 (STATUS_ACCESS_VIOLATION)".
std::string crash_end(std::int64_t how);

// The failure of a check whose run `failure_message` (its own "failed to run kerv whoami")
// crashed as `crash` says: whatever its exit status, a crashed run is no sound run.
std::string crash_message(std::string_view failure_message, std::string_view crash);

// What a check keeps of one finished run.
struct CliOutcome {
  std::int32_t code = -1;
  std::string out;
  std::string err;

  static CliOutcome from(const RunResult& result);
};

}  // namespace support
