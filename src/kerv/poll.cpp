#include "kerv/poll.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "kerv/exit_codes.h"
#include "kerv/file_io.h"
#include "kerv/handoff_target.h"
#include "kerv/inbox_watch.h"
#include "kerv/listener.h"
#include "kerv/messages.h"
#include "kerv/process.h"

namespace kerv {

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& line) { std::cerr << line << std::endl; }

// The pid of another live process that the listener's record names, if any.
std::optional<std::int64_t> live_other_listener(const ListenerPaths& paths) {
  const auto record = read_listener_record(paths.info);
  if (!record || !record->pid) return std::nullopt;
  const std::int64_t pid = *record->pid;
  if (pid == ::getpid() || !is_process_alive(pid)) return std::nullopt;
  return pid;
}

// The command line for a relay child: the same arguments, less --setup, whose work the root did.
std::vector<std::string> relay_arguments(const std::filesystem::path& target,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> result{target.string()};
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(result),
               [](const std::string& argument) {
                 return argument != "--setup" && !argument.starts_with("--setup=");
               });
  return result;
}

// Runs target as a handoff child and waits for it. Nothing when it could not be started.
std::optional<ChildExit> relay_to(const std::filesystem::path& target, const PollOptions& options,
                                  SignalChannel& signals) {
  say("HANDOFF:" + options.name + " target=" + target.string());
  const auto environment =
      environment_with({{"KERV_HANDOFF_CHILD", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}});
  std::error_code error;
  auto child =
      ChildProcess::spawn(target, relay_arguments(target, options.arguments), environment, error);
  if (!child) {
    say("relay spawn failed: " + error.message());
    return std::nullopt;
  }
  return child->wait_forwarding(signals);
}

// Delivers every message past the cursor, then moves the cursor. How many were delivered, or
// nothing when the inbox or standard output failed.
std::optional<std::size_t> deliver_pending(const ListenerPaths& paths) {
  std::error_code error;
  const auto ids = messages_after(paths, read_cursor(paths), error);
  if (error) {
    say("cannot read inbox " + paths.inbox.string() + ": " + error.message());
    return std::nullopt;
  }
  std::size_t delivered = 0;
  for (const auto& id : ids) {
    const auto body = read_regular_file(paths.inbox / id, MAX_MESSAGE_BYTES);
    if (!body) {
      say("skipped message " + id + ": not a readable file of at most 16 MiB");
      continue;
    }
    if (auto write_error = write_all(STDOUT_FILENO, delivery_line(id, *body))) {
      say("cannot write to standard output: " + write_error.message());
      return std::nullopt;
    }
    ++delivered;
  }
  if (!ids.empty()) {
    // Only after the lines are out: a poll that dies before this delivers them again.
    if (auto cursor_error = write_cursor(paths, ids.back())) {
      say("cannot save cursor " + paths.cursor.string() + ": " + cursor_error.message());
    }
  }
  return delivered;
}

int deliver_and_wait(const ListenerPaths& paths, const PollOptions& options,
                     SignalChannel& signals) {
  std::error_code error;
  // A handoff child may come before its root ever made the inbox.
  std::filesystem::create_directories(paths.inbox, error);
  // The watch comes before the first look, so a message arriving in between is not missed.
  auto watch = InboxWatch::open(paths.inbox, error);
  if (!watch) {
    say("cannot watch inbox " + paths.inbox.string() + ": " + error.message());
    return EXIT_CODE_ERROR;
  }
  const auto interval = std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double>(options.pulse_interval_seconds));
  auto pulse_at = Clock::now() + interval;
  for (;;) {
    const auto delivered = deliver_pending(paths);
    if (!delivered) return EXIT_CODE_ERROR;
    const auto now = Clock::now();
    if (*delivered > 0) {
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    } else if (now >= pulse_at) {
      if (options.psyche) {
        if (auto write_error = write_all(STDOUT_FILENO, "PULSE_TRIGGER\n")) {
          say("cannot write to standard output: " + write_error.message());
          return EXIT_CODE_ERROR;
        }
      }
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    }
    // After a delivery, only a look for signals before the inbox is read again.
    const auto timeout = *delivered > 0
                             ? std::chrono::milliseconds{0}
                             : std::chrono::ceil<std::chrono::milliseconds>(pulse_at - now);
    int stop_signal = 0;
    switch (wait_readable(watch->fd(), signals, timeout, stop_signal)) {
      case WaitResult::ready:
        watch->drain();
        break;
      case WaitResult::timed_out:
        break;
      case WaitResult::stopped:
        return 128 + stop_signal;
    }
  }
}

}  // namespace

int run_poll(const KervEnvironment& environment, const PollOptions& options) {
  if (!is_valid_listener_name(options.name)) {
    say("invalid listener name '" + options.name +
        "': use 1 to 64 of A-Z a-z 0-9 . _ -, not beginning with '.'");
    return EXIT_CODE_USAGE;
  }
  // Deferring comes before anything else is read or written: the newer copy owns this listener.
  auto target = find_pending_handoff(environment.home, environment.running_exe);
  if (target && environment.handoff_child) {
    say("HANDOFF_BUBBLE:" + options.name);
    return HANDOFF_DEFER_EXIT_CODE;
  }
  if (target && environment.under_wrapper) {
    say("HANDOFF_DEFER:" + options.name);
    return EXIT_CODE_DEFERRED;
  }
  if (environment.qel_home.empty()) {
    say("cannot find listeners: neither QEL_HOME nor HOME is set");
    return EXIT_CODE_ERROR;
  }

  std::error_code error;
  // From here on a stop signal is an event, so the ready marker below is removed on every path.
  auto signals = SignalChannel::open(error);
  if (!signals) {
    say("cannot take over signals: " + error.message());
    return EXIT_CODE_ERROR;
  }
  const auto paths = ListenerPaths::of(environment.qel_home, options.name);
  std::optional<ReadyMarker> ready;
  // A handoff child's root holds the registration.
  if (!environment.handoff_child) {
    if (const auto pid = live_other_listener(paths)) {
      say("DUPLICATE: listener " + options.name + " is already live (pid " + std::to_string(*pid) +
          ")");
      return EXIT_CODE_ERROR;
    }
    if (auto register_error =
            register_listener(paths, options.name, environment.session_id, options.setup)) {
      say("cannot register listener " + options.name + ": " + register_error.message());
      return EXIT_CODE_ERROR;
    }
    ready = ReadyMarker::create(paths.ready, error);
    if (!ready) {
      say("cannot create " + paths.ready.string() + ": " + error.message());
      return EXIT_CODE_ERROR;
    }
  }

  for (int restarts = 0; target; ++restarts) {
    const auto child = relay_to(*target, options, *signals);
    if (!child) break;  // could not start it: this copy serves the listener itself
    if (child->code != HANDOFF_DEFER_EXIT_CODE || child->stop_passed_on) return child->code;
    if (restarts == MAX_HANDOFF_RESTARTS) {
      say("handoff chain did not settle");
      return EXIT_CODE_ERROR;
    }
    target = find_pending_handoff(environment.home, environment.running_exe);
  }
  return deliver_and_wait(paths, options, *signals);
}

}  // namespace kerv
