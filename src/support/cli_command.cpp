/*
 * Collects a program, its arguments, settings and limits through setters that return the command
 * itself, so calls can be chained, and then runs it and describes the run as text.
 * CliCommand::output hands the command to detail::run_process, renders the outcome with transcript
 * and passes that text to the harness before returning the result. The transcript joins a
 * shell-like command line, a sentence on how the run ended and an indented excerpt of each stream.
 * Cuts in long output move to UTF-8 character boundaries, and a mark with the number of missing
 * bytes stands in the gap.
 */
#include "support/cli_command.h"

#include <string>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "harness/check.h"
#include "support/run_process.h"

namespace support {

CliCommand::CliCommand(std::filesystem::path program) : program_(std::move(program)) {}

CliCommand& CliCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

// Each view is copied into a string of the command's own, so the caller's text need not outlive
// the call.
CliCommand& CliCommand::args(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) args_.emplace_back(value);
  return *this;
}

// A repeated name is appended again and does not replace the earlier entry.
CliCommand& CliCommand::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

CliCommand& CliCommand::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

CliCommand& CliCommand::stop_first(std::chrono::milliseconds grace) {
  stop_grace_ = grace;
  return *this;
}

// The limit holds for each stream separately: run_process gives stdout and stderr a sink of their
// own with this value.
CliCommand& CliCommand::keep_at_most(std::size_t bytes) {
  stream_keep_ = bytes;
  return *this;
}

CliCommand& CliCommand::directory(std::filesystem::path dir) {
  directory_ = std::move(dir);
  return *this;
}

CliCommand& CliCommand::input(std::string bytes) {
  input_ = std::move(bytes);
  return *this;
}

// The transcript is reported for a run that failed to start or was cancelled too, since it is made
// before anyone looks at the result.
RunOutput CliCommand::output() {
  RunOutput output = detail::run_process(*this, harness::cancel_handle());
  harness::check_output(transcript(*this, output));
  return output;
}

// Words made only of the listed characters stay bare; an empty word must be quoted, as '', or it
// would vanish from the command line.
std::string shell_quote(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%+=:,./_-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while a lead byte such
// as 0xC3 gives 0xC0.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first matching case wins, so a killed run is never also called a crash. A passed time limit
// is added only to a plain exit code, where the program ended by itself; abandoned streams can
// follow any of the endings.
std::string describe_end(const CliCommand& command, const RunResult& result) {
  const std::string limit =
      command.time_limit() ? std::to_string(command.time_limit()->count()) + " ms" : "none";
  std::string text;
  if (result.killed) {
    text = std::string(TRANSCRIPT_KILLED) + " of " + limit + ", exit code 1";
  } else if (!result.crash.empty()) {
    text = "crashed: ended by " + result.crash + ", exit code " + std::to_string(result.code);
  } else if (result.signal) {
    text = "ended by signal " + std::to_string(*result.signal) + ", exit code " +
           std::to_string(result.code);
  } else {
    text = "exit code " + std::to_string(result.code);
    if (result.timed_out) {
      text += "; time limit of " + limit + " " + std::string(TRANSCRIPT_OPEN_PAST_LIMIT) +
              ", process group killed";
    }
  }
  if (result.streams_abandoned) {
    text += "; " + std::string(TRANSCRIPT_ABANDONED) + " " +
            std::to_string(detail::STREAM_GRACE.count()) +
            " s after the kill, still held by a process outside the group";
  }
  return text;
}

// Where a cut at `at` lands on a character boundary: moved past the continuation bytes of a
// sequence it would split (backwards for the end of the head, forwards for the start of the tail).
std::size_t boundary_before(std::string_view bytes, std::size_t at) {
  // Three steps suffice because a UTF-8 character has at most three continuation bytes; in bytes
  // that are not UTF-8 this also bounds how far the cut moves. For the bytes C3 A9 a cut at 1
  // moves to 0 here and to 2 in boundary_after.
  for (int step = 0; step < 3 && at > 0 && at < bytes.size() && is_continuation(bytes[at]); ++step)
    --at;
  return at;
}

std::size_t boundary_after(std::string_view bytes, std::size_t at) {
  for (int step = 0; step < 3 && at < bytes.size() && is_continuation(bytes[at]); ++step) ++at;
  return at;
}

// Empty lines get no indent, and a last line without a line break is given one, so whatever
// follows starts on its own line: "a\n\nb" yields an indented a, an empty line and an indented b.
void append_lines(std::string& text, std::string_view bytes) {
  const std::string decoded = base::decode_lossy(bytes);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) text += "    ";
    text += line;
    text += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// What the program printed on one stream, so a failure can be understood without running it
// again; a long stream keeps its first and last TRANSCRIPT_EDGE_BYTES, where errors usually are.
// `left_out`: what the run itself left out of the middle of `bytes`.
void append_stream(std::string& text, std::string_view name, std::string_view bytes,
                   std::size_t left_out) {
  if (bytes.empty()) return;
  text += "  ";
  text += name;
  text += ":\n";
  if (bytes.size() <= 2 * TRANSCRIPT_EDGE_BYTES && left_out == 0) {
    append_lines(text, bytes);
  } else {
    // Half the size caps each edge, so head and tail cannot overlap when a short stream comes here
    // only because the run cut it. With 100 bytes held, 40 left out and an edge no smaller than
    // 50, both cuts fall at 50 and the mark says 40; if a two-byte character straddles 50, they
    // move to 49 and 51 and it says 42.
    const std::size_t head_end =
        boundary_before(bytes, std::min(TRANSCRIPT_EDGE_BYTES, bytes.size() / 2));
    const std::size_t tail_start = boundary_after(
        bytes,
        std::max(bytes.size() - std::min(TRANSCRIPT_EDGE_BYTES, bytes.size() / 2), head_end));
    append_lines(text, bytes.substr(0, head_end));
    text += "    " + left_out_mark(tail_start - head_end + left_out) + "\n";
    append_lines(text, bytes.substr(tail_start));
  }
  // append_lines ends every line itself, so without this note a missing final line break could not
  // be seen.
  if (bytes.back() != '\n') text += "    \\ no line break at the end\n";
}

}  // namespace

std::string transcript(const CliCommand& command, const RunOutput& output) {
  std::string text;
  if (!command.working_directory().empty()) {
    text += "(in " + shell_quote(base::path_text(command.working_directory())) + ") ";
  }
  text += "$";
  for (const auto& [name, value] : command.settings())
    text += ' ' + name + '=' + shell_quote(value);
  text += ' ' + shell_quote(base::path_text(command.program()));
  for (const std::string& argument : command.arguments()) text += ' ' + shell_quote(argument);
  // Only the size of the input is shown, not its content.
  if (!command.input_bytes().empty()) {
    text += " < (" + std::to_string(command.input_bytes().size()) + " bytes)";
  }
  // Without a result there is no ending or stream to describe, and the dereference below relies on
  // this return.
  if (!output) {
    if (output.error == std::errc::operation_canceled) {
      text += "\n  cancelled, process group killed";
    } else {
      text += std::string(TRANSCRIPT_NOT_STARTED) + harness::describe(output.error);
    }
    return text + '\n';
  }
  const RunResult& result = *output.result;
  // The sizes count what the program printed, including the bytes that were not kept.
  text += "\n  " + describe_end(command, result) + ", " + std::to_string(result.elapsed.count()) +
          " ms, stdout " + std::to_string(result.stdout_bytes.size() + result.stdout_left_out) +
          " bytes, stderr " + std::to_string(result.stderr_bytes.size() + result.stderr_left_out) +
          " bytes";
  if (result.leaked) {
    text += std::string(TRANSCRIPT_LEAK) +
            "the program exited, but a process it left behind still held its output open " +
            std::to_string(detail::EXIT_GRACE.count()) + " ms later; reading stopped there";
  }
  text += '\n';
  append_stream(text, "stdout", result.stdout_bytes, result.stdout_left_out);
  append_stream(text, "stderr", result.stderr_bytes, result.stderr_left_out);
  return text;
}

std::string left_out_mark(std::size_t bytes) {
  return "[... " + std::to_string(bytes) + " bytes left out ...]";
}

// Unlike the transcript, this neither decodes nor indents, and the mark sits inline. The limit
// covers the kept bytes only, so a cut text can be longer than it by the mark.
std::string shown(std::string_view stream) {
  if (stream.size() <= SHOWN_STREAM_BYTES) return std::string(stream);
  const std::size_t head_end = boundary_before(stream, SHOWN_STREAM_BYTES / 2);
  const std::size_t tail_start = boundary_after(stream, stream.size() - SHOWN_STREAM_BYTES / 2);
  std::string text(stream.substr(0, head_end));
  text += left_out_mark(tail_start - head_end);
  text += stream.substr(tail_start);
  return text;
}

std::string crash_message(std::string_view failure_message, std::string_view crash) {
  return std::string(failure_message) + ": the run crashed: ended by " + std::string(crash);
}

namespace {

// A stream that the run cut shows where: the mark stands in the place of what was left out.
std::string decoded(std::string_view bytes, std::size_t left_out, std::size_t keep) {
  // The gap is taken to lie keep / 2 bytes in: with keep 10 and 10 bytes held, five come before
  // the mark and five after. The min keeps substr within range when fewer bytes are held. Each
  // half is decoded alone, so a character split by the gap is not joined across it.
  if (left_out == 0) return base::decode_lossy(bytes);
  const std::size_t head = std::min(keep / 2, bytes.size());
  return base::decode_lossy(bytes.substr(0, head)) + "\n" + left_out_mark(left_out) + "\n" +
         base::decode_lossy(bytes.substr(head));
}

}  // namespace

// The limit that was kept to matters only for a stream with bytes left out; otherwise decoded
// ignores it, so the 0 that stands for no limit does no harm.
CliOutcome CliOutcome::from(const RunResult& result) {
  return {result.code, decoded(result.stdout_bytes, result.stdout_left_out, result.kept_at_most),
          decoded(result.stderr_bytes, result.stderr_left_out, result.kept_at_most)};
}

}  // namespace support
