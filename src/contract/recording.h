#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recorder copy as a case sees it: where the program is, the answer a case gives it, and the
// record it leaves of what it received (src/recorder/protocol.h has the forms of both files).
namespace contract {

// Where this program finds the recorder, compiled into each program: the one its build tree made
// (absolute), or for a program that installs its place relative to the program's own folder.
extern const std::string_view RECORDER_BUILT_IN;

// RECORDER_BUILT_IN as the running program finds it; empty when a relative one has no program
// folder to be taken against.
std::filesystem::path recorder_program();

// What the recorder received, texts as the programs keep them: bytes on POSIX systems, on Windows
// UTF-16 as UTF-8 with an unpaired surrogate in its three-byte form (so that base::to_utf16 gives
// the units back).
struct Received {
  std::vector<std::string> argv;  // the program's name first
  // Windows: the command line as the system gave it.
  std::optional<std::string> command_line;
  std::vector<std::string> environment;  // NAME=value, in the block's order
  std::string directory;
  std::string input;
  std::optional<std::string> input_error;  // why reading standard input failed
};

// The record's text as a Received; nothing when it is no whole record.
std::optional<Received> parse_record(std::string_view text);

// Whether this system's recorder records the command line as the system gave it (Windows).
extern const bool RECORDS_COMMAND_LINE;

// An item of the record as the programs' text (above): itself on POSIX systems, its UTF-16LE
// decoded on Windows (recording-posix.cpp, -windows.cpp).
std::string recorded_text(std::string_view item);

enum class Stream { out, err };

struct Write {
  Stream stream = Stream::out;
  std::string bytes;
};

// What a case tells the recorder to do: write these, in order, then end with `status`, or on
// POSIX systems by `signal` when it is set.
struct Answer {
  std::vector<Write> writes{};
  std::uint32_t status = 0;
  std::optional<int> signal{};
};

// The answer file's text.
std::string answer_text(const Answer& answer);

// All the answer writes to one stream, in order: what the run must show on it.
std::string written(const Answer& answer, Stream stream);

}  // namespace contract
