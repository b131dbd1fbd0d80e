#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <streambuf>
#include <string_view>
#include <system_error>

#include "base/native_handle.h"

// kerv's own standard streams: kept from being taken over by files it opens, and checked at exit;
// and reading and writing through the handle of a stream (a standard stream, a pipe, a file).
namespace kerv {

using base::NativeHandle;

// Writes all of text to out, retrying partial writes and interruptions. A descriptor that its
// opener left non-blocking (a pipe shared with a launcher) is waited on for room, not failed.
std::error_code write_all(NativeHandle out, std::string_view text);

// Reads at most size bytes from in into buffer, retrying interruptions: how many, 0 at its end.
std::optional<std::size_t> read_some(NativeHandle in, char* buffer, std::size_t size,
                                     std::error_code& error);

// Whether in is open for reading (bad_file_descriptor when it is not open, or open for writing
// only: what kerv's entry puts in place of a closed standard input). A directory is is_a_directory
// here or at its first read.
std::error_code check_readable(NativeHandle in);

// Called once at the entry, before anything is opened.
// POSIX: a standard stream that the launcher left closed gets /dev/null opened against its
// direction in its place: no file kerv opens later can land on descriptors 0 to 2 and take the
// stream's output (a message written into info.json, say), and using the stream still fails as it
// would have.
// Windows: the standard handles are slots of their own, which no file that kerv opens takes over,
// but a launcher may leave a value there that names no open handle in this process; a file opened
// later could be given that same value. Such a slot is emptied, so using the stream still fails.
void occupy_closed_standard_streams() noexcept;

// This process's standard streams as the system names them now.
base::NativeHandle standard_input_handle() noexcept;
base::NativeHandle standard_output_handle() noexcept;
base::NativeHandle standard_error_handle() noexcept;

// For its life, std::cout and std::cerr write straight to the standard output and error handles
// and wait for room when a write would block: a launcher may have left a pipe it shares with kerv
// non-blocking, and output must not be lost to that. Flushes and puts the previous buffers back on
// release. One at a time.
class StandardStreams {
 public:
  StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;
  ~StandardStreams();

  // Flushes standard output. False, after saying why on standard error, when anything written to
  // it did not arrive: a full device, a closed handle, a reader that went away.
  bool finish_output();

  class Buffer;

 private:
  std::unique_ptr<Buffer> out_;
  std::unique_ptr<Buffer> err_;
  std::streambuf* previous_out_ = nullptr;
  std::streambuf* previous_err_ = nullptr;
};

}  // namespace kerv
