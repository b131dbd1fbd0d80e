#include "kerv/cli/poll.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "base/path_text.h"
#include "kerv/cli/commands.h"
#include "kerv/cli/delivery.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/cli/listener_argument.h"
#include "kerv/handoff/forward.h"
#include "kerv/os/arrival_watch.h"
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
class PollOutput final : public DeliveryOutput {
 public:
  explicit PollOutput(SignalChannel& signals) : signals_(signals) {}

  // One line on standard error. Best effort: there is nowhere to report its own failure.
  void say(const std::string& line) override {
    std::error_code ignored;
    write_until_stopped(standard_error_handle(), line + "\n", signals_, ignored);
  }

  // Text on standard output; false when it did not all arrive, after saying why unless stopped.
  bool print(std::string_view text) override {
    std::error_code error;
    const auto result = write_until_stopped(standard_output_handle(), text, signals_, error);
    if (result == WriteResult::failed) say("cannot write to standard output: " + error.message());
    return result == WriteResult::written;
  }

  SignalChannel& signals() noexcept { return signals_; }

 private:
  SignalChannel& signals_;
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
  auto watch = ArrivalWatch::open(dirs->inbox(), error);
  if (!watch) {
    out.say("cannot watch inbox " + base::path_text(paths.inbox) + ": " + error.message());
    return ended();
  }
  SpoolMessages messages{*dirs};
  Delivery delivery{messages, out, std::move(*cursor)};
  const auto interval = std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double>(options.pulse_interval_seconds));
  auto pulse_at = Clock::now() + interval;
  // The names the watch gave; the whole inbox is read instead when delivery wants it, so that
  // delivering one costs the same however many messages the inbox keeps.
  std::vector<std::string> arrived;
  for (;;) {
    if (delivery.wants_whole_inbox()) {
      // The lock wait ends when the channel's descriptor turns readable, which a stop signal
      // that was already read from it no longer makes it.
      if (signals.stop_signal() != 0) return ended();
      auto ids = messages_after(*dirs, delivery.cursor(), signals.stop_handle(), error);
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
      arrived = std::move(*ids);
    }
    const auto now = Clock::now();
    const auto delivered = delivery.deliver(std::exchange(arrived, {}), now);
    if (!delivered) return ended();
    if (*delivered > 0) {
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    } else if (now >= pulse_at) {
      if (options.once && !delivery.waiting_for().empty()) {
        // Not a pulse: messages are pending, this poll could not hand them over.
        out.say("delivered nothing: cannot read " + delivery.waiting_for() +
                "; it stays in the inbox for the next poll");
        return EXIT_CODE_ERROR;
      }
      if (options.psyche && !out.print("PULSE_TRIGGER\n")) return ended();
      if (options.once) return EXIT_CODE_OK;
      pulse_at = now + interval;
    }
    // After a delivery, only a look for signals before the inbox is read again.
    const auto wake = std::min(pulse_at, delivery.retry_at());
    const auto timeout = *delivered > 0 ? std::chrono::milliseconds{0}
                                        : std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    switch (wait_readable(watch->handle(), signals, timeout, error)) {
      case WaitResult::ready: {
        auto arrivals = watch->take();
        if (arrivals.gone) {
          out.say("inbox " + base::path_text(paths.inbox) + " was removed");
          return ended();
        }
        if (arrivals.overflowed) delivery.arrivals_missed();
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
