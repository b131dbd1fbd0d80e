#include "kerv/handoff/forward.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <optional>

#include "base/child_environment.h"
#include "base/path_text.h"
#include "base/replace_process.h"
#include "kerv/handoff/decision.h"
#include "kerv/handoff/target.h"
#include "kerv/os/child_process.h"

namespace kerv {

namespace {

// The command line for a relay child: the same arguments, less --setup, whose work the root did.
std::vector<std::string> relay_arguments(const std::filesystem::path& target,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> result{base::path_text(target)};
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(result),
               [](const std::string& argument) {
                 // Both spellings are dropped, "--setup" and "--setup=x", while a longer name such
                 // as "--setup-x" is kept.
                 return argument != "--setup" && !argument.starts_with("--setup=");
               });
  return result;
}

// Runs target as a handoff child and waits for it. Nothing when it was not started: it could not
// be, or a stop signal came first.
std::optional<ChildExit> relay_to(const std::filesystem::path& target, const RelayRun& run,
                                  SignalChannel& signals,
                                  const std::function<void(const std::string&)>& say) {
  say("HANDOFF:" + run.name + " target=" + base::path_text(target));
  // A stop that has already arrived must not start a child. The empty result looks like a failed
  // spawn, so relay asks for the stop signal again to tell the two apart.
  if (signals.stop_signal() != 0) return std::nullopt;
  // The first mark makes a poll in the child bubble instead of relaying, so relays do not nest;
  // the second keeps any other command from being forwarded again.
  const auto environment =
      base::child_environment({{"KERV_HANDOFF_CHILD", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}});
  std::error_code error;
  auto child = ChildProcess::spawn(target, relay_arguments(target, run.arguments), environment,
                                   signals, error);
  if (!child) {
    say("relay spawn failed: " + error.message());
    return std::nullopt;
  }
  return child->wait_forwarding(signals);
}

}  // namespace

void trampoline(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
  std::cerr << "HANDOFF: trampoline -> " << base::path_text(target) << std::endl;
  std::cout.flush();
  std::vector<std::string> args{base::path_text(target)};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const auto error =
      replace_process(target, args, base::child_environment({{"QEL_TRAMPOLINE_GUARD", "1"}}));
  std::cerr << "trampoline " << base::REPLACE_PROCESS_VERB << " failed: " << error.message()
            << std::endl;
}

Relayed relay(const RelayRun& run, std::filesystem::path target, SignalChannel& signals,
              const std::function<void(const std::string&)>& say) {
  // The count covers restarts, not runs: with the limit of 8, passes 0 to 8 run up to nine
  // children, and only when the ninth defers as well is the chain unsettled.
  for (int restarts = 0;; ++restarts) {
    const auto child = relay_to(target, run, signals, say);
    // Tested before the plain failure below, which would have this copy start listening although
    // it was told to stop.
    if (const int stop = signals.stop_signal(); !child && stop != 0) {
      return {Relayed::End::exited, exit_code_for_signal(stop)};
    }
    if (!child) return {};  // could not start it: this copy serves the listener itself
    // A deferring child leads to another pass only if no stop was passed on to it; after a stop
    // even code 42 ends the run.
    if (child->code != HANDOFF_DEFER_EXIT_CODE || child->stop_passed_on) {
      return {Relayed::End::exited, child->code};
    }
    if (restarts == MAX_HANDOFF_RESTARTS) {
      say("handoff chain did not settle");
      return {Relayed::End::unsettled};
    }
    // The manifest is read afresh, because it may name another copy by now. The comparison is with
    // this root's own executable, so a manifest that points back to it leaves nothing pending and
    // the default result, serve_here, is returned.
    auto next = find_pending_handoff(run.home, run.running_exe);
    if (!next) return {};
    target = std::move(*next);
  }
}

}  // namespace kerv
