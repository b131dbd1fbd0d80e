#include "kerv/cli/poll.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "base/path_text.h"
#include "kerv/cli/commands.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/cli/listener_argument.h"
#include "kerv/handoff/forward.h"
#include "kerv/os/inbox_watch.h"
#include "kerv/os/signal_channel.h"
#include "kerv/os/standard_streams.h"
#include "kerv/spool/messages.h"
#include "kerv/spool/registration.h"

namespace kerv {

namespace {

using Clock = std::chrono::steady_clock;

// Before the signal channel is open a stop signal ends the process at once, so a plain write does.
void say(const std::string& line) { std::cerr << line << std::endl; }

// The standard streams of a poll once its signal channel is open: no write outlasts a stop
// signal, which the channel then holds for the caller to act on.
class PollOutput {
 public:
  explicit PollOutput(SignalChannel& signals) : signals_(signals) {}

  // One line on standard error. Best effort: there is nowhere to report its own failure.
  void say(const std::string& line) {
    std::error_code ignored;
    write_until_stopped(standard_error_handle(), line + "\n", signals_, ignored);
  }

  // Text on standard output; false when it did not all arrive, after saying why unless stopped.
  bool print(std::string_view text) {
    std::error_code error;
    const auto result = write_until_stopped(standard_output_handle(), text, signals_, error);
    if (result == WriteResult::failed) say("cannot write to standard output: " + error.message());
    return result == WriteResult::written;
  }

  SignalChannel& signals() noexcept { return signals_; }

 private:
  SignalChannel& signals_;
};

// What one delivery pass did.
struct Pass {
  std::size_t delivered = 0;
  // The message that could not be read yet and every one after it, in name order: delivery stopped
  // before them, and the cursor with it. Empty when nothing waits.
  std::vector<std::string> waiting;
  std::error_code waiting_error;  // why the first of them could not be read
};

// Delivers the messages among ids that come after cursor, in name order, and moves the cursor to
// the last one delivered or passed over for good (one that can never be delivered, said on standard
// error). A message that cannot be read for a reason that may pass stops the pass before it, so
// that nothing after the cursor is ever lost. Nothing when the run must end: standard output
// failed, the cursor could not be saved (said once: the poll ends rather than deliver the same
// lines again), or a stop signal came.
std::optional<Pass> deliver(const ListenerDirs& dirs, const ListenerPaths& paths,
                            std::vector<std::string> ids, std::string& cursor, PollOutput& out) {
  std::erase_if(ids, [&](const std::string& id) { return !is_message_id(id) || id <= cursor; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Pass pass;
  std::string passed;
  for (auto id = ids.begin(); id != ids.end(); ++id) {
    std::error_code error;
    const auto body = read_message(dirs, *id, error);
    if (!body && !is_undeliverable(error)) {
      pass.waiting.assign(id, ids.end());
      pass.waiting_error = error;
      break;
    }
    if (!body) {
      out.say("skipped message " + base::path_text(paths.inbox / *id) + ": " + error.message());
    } else if (!out.print(delivery_line(*id, *body))) {
      return std::nullopt;
    } else {
      ++pass.delivered;
    }
    passed = *id;
  }
  if (!passed.empty()) {
    // Only after the lines are out: a poll that dies before this delivers them again.
    cursor = passed;
    if (auto cursor_error = write_cursor(dirs, cursor)) {
      // Going on would deliver the same messages again and again (a full disk stays full).
      out.say("cannot save cursor " + base::path_text(paths.cursor) + ": " +
              cursor_error.message() + "; stopping, the messages above will be delivered again");
      return std::nullopt;
    }
  }
  return pass;
}

// When a poll looks again at a message it could not read: soon at first, then less and less often,
// so that a message another program holds for a moment is delivered just after, and one that stays
// unreadable costs a look every few seconds at most.
class RetrySchedule {
 public:
  static constexpr std::chrono::milliseconds FIRST{100};
  static constexpr std::chrono::milliseconds LONGEST{5000};

  // After a pass that left messages waiting: the time of the next look.
  Clock::time_point next(Clock::time_point now) {
    const auto at = now + delay_;
    delay_ = std::min<Clock::duration>(delay_ * 2, LONGEST);
    return at;
  }
  void reset() { delay_ = FIRST; }

 private:
  Clock::duration delay_ = FIRST;
};

int deliver_and_wait(const ListenerPaths& paths, const PollOptions& options, PollOutput& out) {
  SignalChannel& signals = out.signals();
  const auto ended = [&] {
    const int stop = signals.stop_signal();
    return stop != 0 ? exit_code_for_signal(stop) : EXIT_CODE_ERROR;
  };
  SpoolFault fault;
  // A handoff child may come before its root ever made the inbox.
  const auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::everything, fault);
  if (!dirs) {
    out.say("cannot open listener " + options.name + ": " + fault.message());
    return ended();
  }
  std::error_code error;
  auto cursor = read_cursor(*dirs, error);
  if (!cursor) {
    out.say("cannot read cursor " + base::path_text(paths.cursor) + ": " + error.message() +
            (error == SpoolError::not_message_id ? "; remove it to deliver the inbox from its start"
                                                 : ""));
    return ended();
  }
  // The watch comes before the first look, so a message arriving in between is not missed.
  auto watch = InboxWatch::open(dirs->inbox(), error);
  if (!watch) {
    out.say("cannot watch inbox " + base::path_text(paths.inbox) + ": " + error.message());
    return ended();
  }
  const auto interval = std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double>(options.pulse_interval_seconds));
  auto pulse_at = Clock::now() + interval;
  // The whole inbox is read at the start and when events were lost; otherwise the watch names
  // each arrival, so delivering one costs the same however many messages the inbox keeps.
  bool look_at_all = true;
  std::vector<std::string> arrived;
  // Messages that a pass could not deliver yet, tried again with the next pass.
  std::vector<std::string> waiting;
  std::string waiting_said;  // the last word given about them, so that it is given once
  RetrySchedule retry;
  auto retry_at = Clock::time_point::max();  // none while nothing waits
  for (;;) {
    std::optional<Pass> pass;
    if (look_at_all) {
      // The lock wait ends when the channel's descriptor turns readable, which a stop signal
      // that was already read from it no longer makes it.
      if (signals.stop_signal() != 0) return ended();
      auto ids = messages_after(*dirs, *cursor, signals.stop_handle(), error);
      if (!ids && error == FileError::stopped) {
        // Any signal ends the wait; one that is not a stop (the end of a child) is read away and
        // the look taken again.
        if (signals.check() != 0) return ended();
        continue;
      }
      if (!ids) {
        out.say("cannot read inbox " + base::path_text(paths.inbox) + ": " + error.message());
        return ended();
      }
      look_at_all = false;
      pass = deliver(*dirs, paths, std::move(*ids), *cursor, out);
    } else {
      arrived.insert(arrived.end(), waiting.begin(), waiting.end());
      pass = deliver(*dirs, paths, std::move(arrived), *cursor, out);
    }
    arrived.clear();
    if (!pass) return ended();
    waiting = std::move(pass->waiting);
    const auto now = Clock::now();
    std::string waiting_for;
    if (waiting.empty()) {
      retry.reset();
      retry_at = Clock::time_point::max();
      waiting_said.clear();
    } else {
      waiting_for = "message " + base::path_text(paths.inbox / waiting.front()) + ": " +
                    pass->waiting_error.message();
      if (waiting_for != waiting_said) {
        out.say("cannot read " + waiting_for + "; delivery waits for it and tries again");
        waiting_said = waiting_for;
      }
      retry_at = retry.next(now);
    }
    if (pass->delivered > 0) {
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    } else if (now >= pulse_at) {
      if (options.once && !waiting.empty()) {
        // Not a pulse: messages are pending, this poll could not hand them over.
        out.say("delivered nothing: cannot read " + waiting_for +
                "; it stays in the inbox for the next poll");
        return EXIT_CODE_ERROR;
      }
      if (options.psyche && !out.print("PULSE_TRIGGER\n")) return ended();
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    }
    // After a delivery, only a look for signals before the inbox is read again.
    const auto wake = std::min(pulse_at, retry_at);
    const auto timeout = pass->delivered > 0
                             ? std::chrono::milliseconds{0}
                             : std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    switch (wait_readable(watch->handle(), signals, timeout, error)) {
      case WaitResult::ready: {
        auto arrivals = watch->take();
        if (arrivals.gone) {
          out.say("inbox " + base::path_text(paths.inbox) + " was removed");
          return ended();
        }
        look_at_all = look_at_all || arrivals.overflowed;
        arrived = std::move(arrivals.names);
        break;
      }
      case WaitResult::timed_out:
        break;
      case WaitResult::stopped:
        return ended();
      case WaitResult::failed:
        out.say("cannot wait for messages in " + base::path_text(paths.inbox) + ": " +
                error.message());
        return ended();
    }
  }
}

// Relays to each newer copy in turn while one is pending, then listens here.
int relay_or_listen(const KervEnvironment& environment, const PollOptions& options,
                    const ListenerPaths& paths, const Handoff& handoff, PollOutput& out) {
  if (handoff.action == HandoffAction::relay) {
    const RelayRun run{options.name, options.arguments, environment.home, environment.running_exe};
    const auto relayed = relay(run, *handoff.target, out.signals(),
                               [&out](const std::string& line) { out.say(line); });
    switch (relayed.end) {
      case Relayed::End::exited:
        return relayed.code;
      case Relayed::End::unsettled:
        return EXIT_CODE_ERROR;
      case Relayed::End::serve_here:
        break;
    }
  }
  return deliver_and_wait(paths, options, out);
}

}  // namespace

int run_poll(const KervEnvironment& environment, const PollOptions& options,
             const Handoff& handoff) {
  if (const auto refused = refuse_listener_argument(environment, options.name)) return *refused;
  // Deferring comes before anything else is read or written: the newer copy owns this listener.
  switch (handoff.action) {
    case HandoffAction::bubble:
      say("HANDOFF_BUBBLE:" + options.name);
      return HANDOFF_DEFER_EXIT_CODE;
    case HandoffAction::defer:
      say("HANDOFF_DEFER:" + options.name);
      return EXIT_CODE_DEFERRED;
    case HandoffAction::none:
    case HandoffAction::relay:
    case HandoffAction::trampoline:
      break;
  }
  std::error_code error;
  // From here on a stop signal is an event, so the ready marker below is removed on every path.
  auto signals = SignalChannel::open(error);
  if (!signals) {
    say("cannot take over signals: " + error.message());
    return EXIT_CODE_ERROR;
  }
  PollOutput out{*signals};
  const auto paths = ListenerPaths::of(environment.qel_home, options.name);
  std::optional<Registration> registration;
  // A handoff child's root holds the registration.
  if (!environment.handoff.handoff_child) {
    SpoolFault fault;
    std::optional<std::int64_t> live_pid;
    while (!registration) {
      auto acquired = Registration::acquire(
          paths, {options.name, environment.session_id, options.setup, signals->stop_handle()},
          fault, live_pid);
      if (acquired) {
        registration.emplace(std::move(*acquired));
        for (const auto& left : registration->not_removed()) {
          out.say("setup could not remove " + left.message());
        }
      } else if (fault.error == FileError::stopped) {
        // Any signal ends the lock wait; one that is not a stop (the end of a child this process
        // inherited from whoever ran it) is read away and the registration tried again.
        if (const int stop = signals->check(); stop != 0) return exit_code_for_signal(stop);
      } else if (fault.error == SpoolError::listener_live) {
        out.say("DUPLICATE: listener " + options.name + " is already live (pid " +
                (live_pid ? std::to_string(*live_pid) : std::string("unknown")) + ")");
        return EXIT_CODE_ERROR;
      } else {
        out.say("cannot register listener " + options.name + ": " + fault.message());
        return EXIT_CODE_ERROR;
      }
    }
  }
  return relay_or_listen(environment, options, paths, handoff, out);
}

namespace {

constexpr double MAX_PULSE_INTERVAL_SECONDS = 366.0 * 24 * 60 * 60;

// Where the command line is parsed to: the options, and the mode, which is always listen.
struct PollCommandLine {
  PollOptions poll;
  std::string mode;
};

}  // namespace

CommandRun add_poll_options(CLI::App& command) {
  auto options = std::make_shared<PollCommandLine>();
  command.add_option("NAME", options->poll.name, "Listener name")->required();
  command.add_option("listen", options->mode, "The mode: listen is the only one")
      ->required()
      ->check(CLI::IsMember({"listen"}));
  command.add_flag("--once", options->poll.once, "Return after the first delivery or pulse");
  command.add_flag("--psyche", options->poll.psyche,
                   "Print PULSE_TRIGGER when a pulse passes with nothing delivered");
  command.add_flag("--setup", options->poll.setup, "Empty the inbox and reset the cursor");
  command
      .add_option("--pulse-interval", options->poll.pulse_interval_seconds,
                  "Seconds to wait for a message before a pulse")
      ->type_name("SECONDS")
      ->default_val(DEFAULT_PULSE_INTERVAL_SECONDS)
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            double seconds = 0.0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), seconds);
            // Written so that NaN fails too.
            if (error != std::errc{} || end != text.data() + text.size() ||
                !(seconds > 0.0 && seconds <= MAX_PULSE_INTERVAL_SECONDS)) {
              return "must be more than 0 and at most a year";
            }
            return {};
          },
          "", "pulse interval"));
  return [options](const CommandContext& context) {
    PollOptions poll = options->poll;
    poll.arguments = context.arguments;
    return run_poll(context.environment, poll, context.handoff);
  };
}

}  // namespace kerv
