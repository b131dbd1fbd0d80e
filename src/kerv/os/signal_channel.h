#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/native_handle.h"

// Stop requests as events: a listener's waits and writes end on them so that its clean-up runs.
// On POSIX systems the requests are the signals SIGINT, SIGTERM and SIGHUP; on Windows they are the
// console's control events, told as signal numbers too: Ctrl-C as SIGINT, Ctrl-Break as SIGBREAK,
// closing the console, logging off or shutting down as SIGTERM.
namespace kerv {

// Puts SIGCHLD back to its default disposition. Called once at the entry: a launcher that ignored
// it would make the system reap kerv's children unseen, and a waiting root would wait for ever.
// Nothing to do on Windows, where a process handle tells its end to whoever holds it.
void restore_default_child_signal() noexcept;

// POSIX: the stop signals (less those this process inherited as ignored: nohup, a background job
// of a script, whose launcher meant them to pass unnoticed), plus SIGCHLD, blocked for the life of
// the object and read from a descriptor; SIGPIPE is ignored meanwhile, so a closed output is
// reported as a write error. Only for a single-threaded process; restores the mask and SIGPIPE's
// disposition on release.
// Windows: a console control handler sets an event. Ctrl-C that the launcher disabled never
// reaches it. Windows ends the process as soon as the handler returns from a close, log-off or
// shut-down event, so there the handler waits, for a bounded time, until this object is released
// (the clean-up that it guards is done by then).
// One at a time.
class SignalChannel {
 public:
  static std::optional<SignalChannel> open(std::error_code& error);
  SignalChannel(SignalChannel&& other) noexcept;
  SignalChannel& operator=(SignalChannel&&) = delete;
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;
  ~SignalChannel();

  // Signalled whenever a stop request may be waiting (readable on POSIX, where a child's end
  // makes it readable too; set on Windows, where it stays set once a stop came). Other waits may
  // wait on it beside their own handle, without reading it, and then call check().
  base::NativeHandle stop_handle() const noexcept;
  // Takes every request that has arrived, without waiting, adding the stop signals among them to
  // arrived when given. The first stop signal ever seen, or 0.
  int check(std::vector<int>* arrived = nullptr);
  // The first stop signal seen so far, or 0; once set it stays set.
  int stop_signal() const noexcept { return stop_signal_; }
  bool is_stop_signal(int signal) const noexcept;

  // For a forked child just before exec: the signal mask and SIGPIPE's disposition as this process
  // had them before the channel, but with the stop signals and SIGCHLD unblocked so that the child
  // can be stopped. Async-signal-safe. Nothing to do on Windows, where a child starts with the
  // console's default handling.
  void restore_for_exec() const noexcept;

  struct State;  // what the platform keeps

 private:
  explicit SignalChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  int stop_signal_ = 0;
};

// Windows ends a process as soon as its handler of a console close, log-off or shut-down returns,
// and about five seconds after a close anyway: how long such a handler holds the process for the
// clean-up that the event started.
inline constexpr std::chrono::milliseconds CLOSE_CLEAN_UP_BOUND{4500};

// What a wait beside the signal channel gave.
enum class WaitResult { ready, timed_out, stopped, failed };

// Waits until handle is readable (POSIX) or signalled (Windows), a stop request arrives (see
// signals.stop_signal()) or timeout passes. Returns stopped at once when a stop was seen before.
// failed, with the reason in error, when the wait itself cannot be made (a handle that is not
// open, a refused wait): it would fail again at once, so it is never passed off as ready.
// Interruptions are waited through.
WaitResult wait_readable(base::NativeHandle handle, SignalChannel& signals,
                         std::chrono::milliseconds timeout, std::error_code& error);

enum class WriteResult { written, failed, stopped };

// Writes all of text to handle, so that a reader that never reads holds the writer only until a
// stop request. A descriptor that is already non-blocking works too. The reason in error when
// failed.
WriteResult write_until_stopped(base::NativeHandle handle, std::string_view text,
                                SignalChannel& signals, std::error_code& error);

}  // namespace kerv
