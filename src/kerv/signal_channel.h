#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "kerv/file_io.h"

// Stop signals as events: a listener's waits and writes end on them so that its clean-up runs.
namespace kerv {

// Puts SIGCHLD back to its default disposition. Called once at the entry: a launcher that ignored
// it would make the system reap kerv's children unseen, and a waiting root would wait for ever.
void restore_default_child_signal() noexcept;

// The signals that end a listener (SIGINT, SIGTERM, SIGHUP), less those this process inherited as
// ignored (nohup, a background job of a script: the launcher meant them to pass unnoticed), plus
// SIGCHLD, blocked for the life of the object and read from a descriptor. SIGPIPE is ignored
// meanwhile: a closed output is reported as a write error. Only for a single-threaded process;
// restores the mask and SIGPIPE's disposition on release.
class SignalChannel {
 public:
  static std::optional<SignalChannel> open(std::error_code& error);
  SignalChannel(SignalChannel&& other) noexcept;
  SignalChannel& operator=(SignalChannel&&) = delete;
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;
  ~SignalChannel();

  // Readable whenever a signal is waiting; other waits may poll it beside their own descriptor
  // (without reading it) and then call check().
  int fd() const noexcept { return fd_.get(); }
  // Reads every signal that has arrived, without waiting, adding the stop signals among them to
  // arrived when given. The first stop signal ever seen, or 0.
  int check(std::vector<int>* arrived = nullptr);
  // The first stop signal seen so far, or 0; once set it stays set.
  int stop_signal() const noexcept { return stop_signal_; }
  bool is_stop_signal(int signal) const noexcept;

  // For a forked child just before exec: the signal mask and SIGPIPE's disposition as this process
  // had them before the channel, but with the stop signals and SIGCHLD unblocked so that the child
  // can be stopped. Async-signal-safe.
  void restore_for_exec() const noexcept;

 private:
  SignalChannel() = default;
  UniqueFd fd_;
  bool restore_ = false;
  sigset_t stop_set_{};
  sigset_t previous_mask_{};
  struct sigaction previous_pipe_ {};
  int stop_signal_ = 0;
};

// What a wait beside the signal channel gave.
enum class WaitResult { ready, timed_out, stopped, failed };

// Waits until fd is readable, a stop signal arrives (see signals.stop_signal()) or timeout passes.
// Returns stopped at once when a stop signal was seen before. failed, with the reason in error,
// when the wait itself cannot be made (a descriptor that is not open, a refused poll): it would
// fail again at once, so it is never passed off as ready. Interruptions are waited through.
WaitResult wait_readable(int fd, SignalChannel& signals, std::chrono::milliseconds timeout,
                         std::error_code& error);

enum class WriteResult { written, failed, stopped };

// Writes all of text to fd, waiting for room beside the signal channel and writing at most
// PIPE_BUF bytes a call, so that a reader that never reads holds the writer only until a stop
// signal. A descriptor that is already non-blocking works too. The reason in error when failed.
WriteResult write_until_stopped(int fd, std::string_view text, SignalChannel& signals,
                                std::error_code& error);

}  // namespace kerv
