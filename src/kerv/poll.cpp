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

// The exit code for a stop signal that has arrived, if one has.
std::optional<int> stop_code(SignalChannel& signals) {
  for (int signal : signals.take()) {
    if (is_stop_signal(signal)) return 128 + signal;
  }
  return std::nullopt;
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

// Delivers the messages among ids that come after cursor, in name order, then moves the cursor
// to the last. How many were delivered, or nothing when standard output failed or the cursor
// could not be saved (said once: the poll ends rather than deliver the same lines again).
std::optional<std::size_t> deliver(const ListenerDirs& dirs, const ListenerPaths& paths,
                                   std::vector<std::string> ids, std::string& cursor) {
  std::erase_if(ids, [&](const std::string& id) { return !is_message_id(id) || id <= cursor; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::size_t delivered = 0;
  for (const auto& id : ids) {
    std::error_code error;
    const auto body = read_message(dirs, id, error);
    if (!body) {
      say("skipped message " + (paths.inbox / id).string() + ": " + error.message());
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
    cursor = ids.back();
    if (auto cursor_error = write_cursor(dirs, cursor)) {
      say("cannot save cursor " + paths.cursor.string() + ": " + cursor_error.message());
      return std::nullopt;
    }
  }
  return delivered;
}

int deliver_and_wait(const ListenerPaths& paths, const PollOptions& options,
                     SignalChannel& signals) {
  SpoolFault fault;
  // A handoff child may come before its root ever made the inbox.
  const auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::everything, fault);
  if (!dirs) {
    say("cannot open listener " + options.name + ": " + fault.message());
    return EXIT_CODE_ERROR;
  }
  std::error_code error;
  auto cursor = read_cursor(*dirs, error);
  if (!cursor) {
    say("cannot read cursor " + paths.cursor.string() + ": " + error.message() +
        (error == SpoolError::not_message_id ? "; remove it to deliver the inbox from its start"
                                             : ""));
    return EXIT_CODE_ERROR;
  }
  // The watch comes before the first look, so a message arriving in between is not missed.
  auto watch = InboxWatch::open(dirs->inbox(), error);
  if (!watch) {
    say("cannot watch inbox " + paths.inbox.string() + ": " + error.message());
    return EXIT_CODE_ERROR;
  }
  const auto interval = std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double>(options.pulse_interval_seconds));
  auto pulse_at = Clock::now() + interval;
  // The whole inbox is read at the start and when events were lost; otherwise the watch names
  // each arrival, so delivering one costs the same however many messages the inbox keeps.
  bool look_at_all = true;
  std::vector<std::string> arrived;
  for (;;) {
    std::optional<std::size_t> delivered = 0;
    if (look_at_all) {
      auto ids = messages_after(*dirs, *cursor, signals.fd(), error);
      if (ids) {
        look_at_all = false;
        delivered = deliver(*dirs, paths, std::move(*ids), *cursor);
      } else if (error != SpoolError::stopped) {  // a signal is looked at below
        say("cannot read inbox " + paths.inbox.string() + ": " + error.message());
        return EXIT_CODE_ERROR;
      }
    } else {
      delivered = deliver(*dirs, paths, std::move(arrived), *cursor);
    }
    arrived.clear();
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
    // After a delivery or an interrupted look, only a look for signals before the inbox again.
    const auto timeout = *delivered > 0 || look_at_all
                             ? std::chrono::milliseconds{0}
                             : std::chrono::ceil<std::chrono::milliseconds>(pulse_at - now);
    int stop_signal = 0;
    switch (wait_readable(watch->fd(), signals, timeout, stop_signal)) {
      case WaitResult::ready: {
        auto arrivals = watch->take();
        if (arrivals.gone) {
          say("inbox " + paths.inbox.string() + " was removed");
          return EXIT_CODE_ERROR;
        }
        look_at_all = look_at_all || arrivals.overflowed;
        arrived = std::move(arrivals.names);
        break;
      }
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
  std::optional<Registration> registration;
  // A handoff child's root holds the registration.
  if (!environment.handoff_child) {
    SpoolFault fault;
    std::optional<std::int64_t> live_pid;
    auto acquired = Registration::acquire(
        paths, {options.name, environment.session_id, options.setup, signals->fd()}, fault,
        live_pid);
    if (!acquired) {
      if (fault.error == SpoolError::listener_live) {
        say("DUPLICATE: listener " + options.name + " is already live (pid " +
            (live_pid ? std::to_string(*live_pid) : std::string("unknown")) + ")");
        return EXIT_CODE_ERROR;
      }
      if (fault.error == SpoolError::stopped) {
        if (const auto code = stop_code(*signals)) return *code;
      }
      say("cannot register listener " + options.name + ": " + fault.message());
      return EXIT_CODE_ERROR;
    }
    registration.emplace(std::move(*acquired));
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
