// The double's commands: what kerv does for exactly what handoff_checks observes, with the one
// fault that the run commits. Its output never carries a path or a process id, so the checks'
// failure messages come out the same on every run.

#include "faulty_kerv/tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/child_environment.h"
#include "base/file_text.h"
#include "base/own_program.h"
#include "base/path_text.h"
#include "base/replace_process.h"
#include "faulty_kerv/handoff_state.h"
#include "faulty_kerv/handover_failure.h"
#include "faulty_kerv/platform.h"
#include "kerv/os/child_process.h"
#include "kerv/os/process.h"
#include "kerv/os/signal_channel.h"
#include "kerv/os/standard_streams.h"

namespace faulty_kerv {

namespace {

namespace fs = std::filesystem;

constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
constexpr int WRAPPER_DEFER_EXIT_CODE = 2;
constexpr int DUPLICATE_EXIT_CODE = 1;
constexpr int FOLLOWER_FAILED_EXIT_CODE = 3;
constexpr std::string_view LIST_HINT = "No online listeners. Pass --all to include offline.";
// A flood: far more than a pipe holds, within what a check reads of a stream.
constexpr std::size_t FLOOD_BYTES = std::size_t{3} << 20;
constexpr std::chrono::minutes DAEMON_LIFETIME{2};
constexpr std::chrono::milliseconds SLOW_START{500};
constexpr std::chrono::milliseconds FOLLOWER_READY_BOUND{30'000};
constexpr std::chrono::milliseconds POLL_STEP{10};
// What a pipe holds on Linux, and what a trampoline that keeps one buffer of its copy's output
// passes on.
constexpr std::size_t PIPE_BUFFER_BYTES = std::size_t{64} << 10;

enum class Stream { out, err };

bool env_is_one(const char* name) { return kerv::environment_variable(name) == "1"; }

fs::path path_variable(const char* name) {
  return base::path_from_text(kerv::environment_variable(name)).value_or(fs::path{});
}

void write_raw(Stream stream, std::string_view text) {
  kerv::write_all(
      stream == Stream::out ? kerv::standard_output_handle() : kerv::standard_error_handle(), text);
}

// A line as it would arrive: written at once, in one piece, so that output survives a kill and
// precedes a handover.
void say_plain(Stream stream, std::string_view line) {
  std::string text(line);
  text += '\n';
  write_raw(stream, text);
}

class Tool {
 public:
  Tool(Fault fault, std::vector<std::string> args) : fault_(fault), args_(std::move(args)) {
    home_ = path_variable("HOME");
    qel_home_ = path_variable("QEL_HOME");
    if (qel_home_.empty()) qel_home_ = home_ / ".qel";
    guard_ = env_is_one("QEL_TRAMPOLINE_GUARD");
    handoff_child_ = env_is_one("KERV_HANDOFF_CHILD");
    under_wrapper_ = env_is_one("KERV_UNDER_WRAPPER");
    state_ = read_handoff_state(home_ / ".revuzar" / "plugins" / "installed_plugins.json",
                                base::program_file(), fault_);
  }

  int run();

 private:
  bool is(Fault fault) const { return fault_ == fault; }
  [[noreturn]] void forward();
  int help(const CLI::App& app);
  int whoami();
  int list(bool all);
  void hint_after_exit();
  int poll(const std::string& name, bool once, unsigned pulse_interval);
  int defer_as_child(const std::string& name);
  int defer_under_wrapper(const std::string& name);
  int refuse_duplicate(const std::string& name);
  void touch_inbox(const std::string& name);
  bool listener_live(const std::string& name) const;
  std::vector<std::string> listeners(bool all) const;
  void say(Stream stream, std::string_view line) const;

  Fault fault_;
  std::vector<std::string> args_;  // after the program's name
  fs::path home_;
  fs::path qel_home_;
  bool guard_ = false;
  bool handoff_child_ = false;
  bool under_wrapper_ = false;
  HandoffState state_;
};

void Tool::say(Stream stream, std::string_view line) const {
  if (is(Fault::invalid_utf8_around_markers)) {
    say_plain(stream, "\xff\xfe" + std::string(line) + "\xc3");
  } else {
    say_plain(stream, line);
  }
}

void flood(Stream stream) {
  std::string lines;
  for (int i = 0; i < 1024; ++i) lines += std::string(1023, 'x') + '\n';
  for (std::size_t written = 0; written < FLOOD_BYTES; written += lines.size()) {
    write_raw(stream, lines);
  }
}

// The environment a trampoline would make anew: the home, and the guard.
std::vector<std::string> environment_of_its_own() {
  std::vector<std::string> entries{"QEL_TRAMPOLINE_GUARD=1"};
  for (const char* name : {"HOME", "USERPROFILE"}) {
    entries.push_back(std::string(name) + "=" + kerv::environment_variable(name));
  }
  return entries;
}

// Words joined into one line by spaces, each as it is or in double quotes, nothing escaped.
std::string joined(const std::vector<std::string>& words, bool quoted) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quoted ? '"' + word + '"' : word;
  }
  return line;
}

// Hands the run over to the target the way this system replaces a process (an exec; on Windows a
// child in a job, waited for), the guard set so the target does not forward again; a fault of the
// trampoline's fidelity hands over its own way instead.
void Tool::forward() {
  const std::string named = base::path_text(state_.target.filename());
  if (is(Fault::trampoline_marker_on_stdout)) {
    say(Stream::out, "HANDOFF: trampoline -> " + named);
  } else if (is(Fault::trampoline_marker_misspelt)) {
    say(Stream::err, "HANDOFF: trampoline-> " + named);
  } else if (is(Fault::trampoline_marker_capitalised)) {
    say(Stream::err, "HANDOFF: Trampoline -> " + named);
  } else if (is(Fault::trampoline_marker_without_target)) {
    say(Stream::err, "HANDOFF: trampoline -> newer copy");
  } else if (is(Fault::trampoline_marker_names_directory) || is(Fault::last_record_taken)) {
    // The last record's reader names the folder it took, so that which copy it took shows.
    say(Stream::err, "HANDOFF: trampoline -> " + state_.install_dir);
  } else if (is(Fault::trampoline_marker_split_by_invalid_byte)) {
    say(Stream::err, "HANDOFF: tramp\xffoline -> " + named);
  } else if (!is(Fault::trampoline_silent) && !is(Fault::trampoline_silent_exit_2)) {
    say(Stream::err, "HANDOFF: trampoline -> " + named);
  }
  const auto environment = is(Fault::trampoline_replaces_environment)
                               ? environment_of_its_own()
                               : base::child_environment({{"QEL_TRAMPOLINE_GUARD", "1"}});

  // A target that is not there, so the failure below is the system's own.
  fs::path missing = state_.target;
  missing += ".missing";
  if (is(Fault::trampoline_spawn_failed)) {
    std::error_code error;
    auto signals = kerv::SignalChannel::open(error);
    if (signals) {
      kerv::ChildProcess::spawn(missing, {base::path_text(missing)}, environment, *signals, error);
    }
    say(Stream::err, faulty_kerv::handover_failure("spawn", error.message()));
    std::exit(1);
  }
  const fs::path& program = is(Fault::trampoline_exec_failed) ? missing : state_.target;
  std::vector<std::string> args{base::path_text(program)};
  if (!is(Fault::trampoline_drops_arguments)) args.insert(args.end(), args_.begin(), args_.end());
  std::error_code error;
  if (is(Fault::trampoline_shell_line) || is(Fault::trampoline_quotes_naively)) {
    error = faulty_kerv::hand_over_to_line(joined(args, is(Fault::trampoline_quotes_naively)),
                                           environment);
  } else if (is(Fault::trampoline_loses_exit_code)) {
    auto signals = kerv::SignalChannel::open(error);
    auto child = signals ? kerv::ChildProcess::spawn(program, args, environment, *signals, error)
                         : std::nullopt;
    if (child) {
      child->wait_forwarding(*signals);
      std::exit(0);
    }
  } else if (is(Fault::trampoline_truncates_output)) {
    std::string output;
    if (const auto code =
            faulty_kerv::run_reading_output(program, args, environment, output, error)) {
      write_raw(Stream::out, std::string_view(output).substr(0, PIPE_BUFFER_BYTES));
      std::exit(*code);
    }
  } else {
    if (is(Fault::trampoline_loses_stdout)) faulty_kerv::discard(StandardStream::output, home_);
    if (is(Fault::trampoline_loses_stderr)) faulty_kerv::discard(StandardStream::error, home_);
    error = kerv::replace_process(program, args, environment);
  }
  say(Stream::err, faulty_kerv::handover_failure(base::REPLACE_PROCESS_VERB, error.message()));
  std::exit(1);
}

int Tool::help(const CLI::App& app) {
  if (is(Fault::help_banner_missing)) {
    say(Stream::out, "Usage: kerv <command>");
  } else if (is(Fault::help_banner_misspelt)) {
    say(Stream::out, "Revuzar Kerv messaging");
  } else if (is(Fault::help_banner_split)) {
    write_raw(Stream::out, "Revuzar kerv");
    say(Stream::err, " messaging");
  } else {
    write_raw(is(Fault::help_banner_on_stderr) ? Stream::err : Stream::out, app.help());
  }
  return is(Fault::help_exit_1) ? 1 : 0;
}

int Tool::whoami() {
  if (is(Fault::flood_stdout)) flood(Stream::out);
  const std::string id = kerv::environment_variable("KERV_ID");
  say(Stream::out, id.empty() ? "anonymous" : id);
  if (is(Fault::whoami_killed)) faulty_kerv::end_as_killed();
  if (is(Fault::whoami_exit_1)) return 1;
  if (is(Fault::whoami_exit_2) || is(Fault::trampoline_silent_exit_2)) return 2;
  if (is(Fault::whoami_exit_42)) return 42;
  return 0;
}

// The hint comes from a follower that writes it only once this run has ended. This run ends only
// once the follower watches it, however slowly the system starts it.
void Tool::hint_after_exit() {
  const fs::path ready = home_ / ".hint-follower-ready";
  const bool started = faulty_kerv::start_follower(
      {std::string(FOLLOWER), "say-after-exit", std::to_string(base::current_process_id()),
       base::path_text(ready), std::string(LIST_HINT)},
      faulty_kerv::Reach::run);
  std::error_code error;
  const auto until = std::chrono::steady_clock::now() + FOLLOWER_READY_BOUND;
  while (started && !fs::exists(ready, error) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(POLL_STEP);
  }
}

int Tool::list(bool all) {
  // A process out of the reach of whoever ran this one, as far as the system lets it go (see
  // Reach), that keeps both output streams open long after this process has exited.
  if (is(Fault::list_leaves_daemon) &&
      !faulty_kerv::start_follower({std::string(FOLLOWER), "hold"}, faulty_kerv::Reach::outside)) {
    say(Stream::err, "kerv: the daemon's spawn failed");
  }
  if (is(Fault::flood_stderr)) flood(Stream::err);
  if (is(Fault::list_mentions_trampoline)) say(Stream::err, "trampoline: nothing to forward");
  if (is(Fault::list_trampoline_marker) || is(Fault::list_forbidden_text_exit_1)) {
    say(Stream::err, "HANDOFF: trampoline -> kerv.exe");
  }
  if (is(Fault::list_other_handoff_text)) say(Stream::err, "HANDOFF:none pending");

  const auto names = listeners(all);
  for (const auto& name : names) say(Stream::out, name);
  if (names.empty() && !all) {
    if (is(Fault::list_hint_on_stdout)) {
      say(Stream::out, LIST_HINT);
    } else if (is(Fault::list_hint_misspelt)) {
      say(Stream::err, "No online listeners. Pass -all to include offline.");
    } else if (is(Fault::list_hint_without_full_stop)) {
      say(Stream::err, LIST_HINT.substr(0, LIST_HINT.size() - 1));
    } else if (is(Fault::late_grandchild_marker)) {
      hint_after_exit();
    } else if (!is(Fault::list_hint_missing)) {
      say(Stream::err, LIST_HINT);
    }
  }

  if (is(Fault::list_exit_1) || is(Fault::list_forbidden_text_exit_1)) return 1;
  if (is(Fault::unusable_manifest_exit_1) && state_.manifest == Manifest::unusable) {
    say(Stream::err, "kerv: cannot use the plugin manifest");
    return 1;
  }
  return 0;
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int Tool::poll(const std::string& name, bool once, unsigned pulse_interval) {
  if (is(Fault::interrupt_mid_run) || is(Fault::polls_hang)) {
    // One poll interrupts the check program, once, as one Ctrl-C would.
    if (is(Fault::interrupt_mid_run) && name == "under-wrap-no-handoff-test") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      faulty_kerv::interrupt_parent();
    }
    hang();
  }
  if (state_.manifest == Manifest::pending) {
    if (handoff_child_) return defer_as_child(name);
    if (under_wrapper_) return defer_under_wrapper(name);
  }
  const bool bypass = handoff_child_ && !is(Fault::duplicate_not_bypassed);
  if (!bypass && !is(Fault::duplicate_guard_off) && listener_live(name)) {
    return refuse_duplicate(name);
  }

  touch_inbox(name);
  if (under_wrapper_ && is(Fault::wrapper_defer_marker_without_handoff)) {
    say(Stream::err, "HANDOFF_DEFER:" + name);
  }
  // Pulses until it is ended, or once.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(pulse_interval));
    say(is(Fault::pulse_on_stderr) ? Stream::err : Stream::out, "PULSE_TRIGGER");
    if (once) break;
  }

  if (under_wrapper_ && is(Fault::wrapper_pulse_exit_1)) return 1;
  if (handoff_child_) {
    if (is(Fault::bypassed_child_exits_1)) return 1;
    if (is(Fault::bypassed_child_exits_42)) return 42;
    if (is(Fault::bypassed_child_killed)) faulty_kerv::end_as_killed();
  }
  return 0;
}

int Tool::defer_as_child(const std::string& name) {
  if (is(Fault::child_relays)) say(Stream::err, "HANDOFF:" + name + " target=kerv.exe");
  if (is(Fault::child_trampoline_marker)) say(Stream::err, "HANDOFF: trampoline -> kerv.exe");
  const std::string bubble = "HANDOFF_BUBBLE:" + name;
  if (is(Fault::bubble_without_name)) {
    say(Stream::err, "HANDOFF_BUBBLE:");
  } else if (is(Fault::bubble_lowercase)) {
    say(Stream::err, "handoff_bubble:" + name);
  } else if (is(Fault::bubble_on_stdout)) {
    say(Stream::out, bubble);
  } else if (is(Fault::bubble_in_longer_line)) {
    say(Stream::err, "kerv: " + bubble + " (deferring to the chain root)");
  } else if (!is(Fault::bubble_missing)) {
    say(Stream::err, bubble);
  }
  if (is(Fault::child_never_ends)) {
    // Hangs together with a process of its own: the time limit must end both.
    faulty_kerv::start_follower({std::string(FOLLOWER), "hold"}, faulty_kerv::Reach::run);
    hang();
  }
  return is(Fault::bubble_exit_0) ? 0 : HANDOFF_DEFER_EXIT_CODE;
}

int Tool::defer_under_wrapper(const std::string& name) {
  if (is(Fault::wrapper_defers_like_child)) {
    say(Stream::err, "HANDOFF_BUBBLE:" + name);
    return HANDOFF_DEFER_EXIT_CODE;
  }
  if (is(Fault::wrapper_relays)) say(Stream::err, "HANDOFF:" + name + " target=kerv.exe");
  if (is(Fault::wrapper_defer_without_name)) {
    say(Stream::err, "HANDOFF_DEFER:");
  } else if (is(Fault::wrapper_defer_in_longer_line)) {
    say(Stream::err, "kerv: HANDOFF_DEFER:" + name + " (deferring to the wrapper)");
  } else {
    say(Stream::err, "HANDOFF_DEFER:" + name);
  }
  return WRAPPER_DEFER_EXIT_CODE;
}

int Tool::refuse_duplicate(const std::string& name) {
  say(Stream::err,
      (is(Fault::duplicate_marker_misspelt) ? "Duplicate: listener " : "DUPLICATE: listener ") +
          name + " is already live");
  return is(Fault::duplicate_exit_0) ? 0 : DUPLICATE_EXIT_CODE;
}

void Tool::touch_inbox(const std::string& name) {
  const fs::path inbox = qel_home_ / "kervery" / name / "inbox";
  std::error_code error;
  if (is(Fault::inbox_emptied)) {
    for (const auto& entry : fs::directory_iterator(inbox, error))
      fs::remove_all(entry.path(), error);
  } else if (is(Fault::inbox_bar_removed)) {
    fs::remove(inbox / "bar.msg", error);
  } else if (is(Fault::inbox_rewritten)) {
    for (const auto& entry : fs::directory_iterator(inbox, error)) {
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "read";
    }
  }
}

// A registered listener is live when the process its info.json names exists; this process's own
// registration does not count.
bool Tool::listener_live(const std::string& name) const {
  const auto text = base::read_text(qel_home_ / "kervery" / name / "info.json");
  if (!text) return false;
  const auto info = nlohmann::json::parse(*text, nullptr, false);
  if (!info.is_object() || !info.contains("pid") || !info["pid"].is_number_integer()) return false;
  const auto pid = info["pid"].get<std::int64_t>();
  return pid != base::current_process_id() && kerv::is_process_alive(pid);
}

std::vector<std::string> Tool::listeners(bool all) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(qel_home_ / "kervery", error)) {
    const std::string name = base::path_text(entry.path().filename());
    if (all || listener_live(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Tool::run() {
  if (is(Fault::slow_start)) std::this_thread::sleep_for(SLOW_START);
  if (is(Fault::every_run_crashes)) faulty_kerv::end_as_crashed();
  if (state_.crashed) faulty_kerv::end_as_killed();
  if (is(Fault::unreadable_manifest_exit_1) && state_.manifest == Manifest::unreadable) {
    say(Stream::err, "kerv: cannot read the plugin manifest");
    return 1;
  }
  if (state_.manifest == Manifest::pending) {
    if (!guard_ || is(Fault::guard_ignored)) forward();
    if (is(Fault::guard_notice_on_stderr)) say(Stream::err, "trampoline guarded: not forwarding");
    if (is(Fault::guard_notice_capitalised)) {
      say(Stream::err, "Trampoline guarded: not forwarding");
    }
    if (is(Fault::guard_notice_on_stdout)) say(Stream::out, "trampoline guarded: not forwarding");
  }

  CLI::App app{"Revuzar kerv messaging", "kerv"};
  app.require_subcommand(1);
  app.add_subcommand("whoami", "Show the KERV_ID this tool speaks as");
  auto* list_command = app.add_subcommand("list", "List the online listeners");
  bool all = false;
  list_command->add_flag("--all", all, "Include offline listeners");
  auto* poll_command = app.add_subcommand("poll", "Wait for a listener's next message");
  std::string name;
  std::string mode;
  bool once = false;
  bool psyche = false;
  unsigned pulse_interval = 60;
  poll_command->add_option("name", name, "Listener name")->required();
  poll_command->add_option("mode", mode, "Poll mode")->required()->check(CLI::IsMember({"listen"}));
  poll_command->add_flag("--once", once, "Return after the first pulse");
  poll_command->add_flag("--psyche", psyche, "Pulse for a wrapper");
  poll_command->add_option("--pulse-interval", pulse_interval, "Seconds between pulses");

  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(args_.rbegin(), args_.rend()));
  } catch (const CLI::CallForHelp&) {
    return help(app);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(error, out, err);
    write_raw(Stream::out, out.str());
    write_raw(Stream::err, err.str());
    return code;
  }
  if (app.got_subcommand("whoami")) return whoami();
  if (app.got_subcommand("list")) return list(all);
  return poll(name, once, pulse_interval);
}

}  // namespace

// The followers a faulty run leaves where a POSIX program would fork: a copy of this program that
// holds the run's output streams for a while, or one that writes a line only once the run that
// started it has ended.
int run_follower(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == "hold") {
    std::this_thread::sleep_for(DAEMON_LIFETIME);
    return 0;
  }
  // say-after-exit PID READY_FILE LINE: tells the run through READY_FILE that it watches PID, then
  // writes LINE to standard error once PID has ended.
  if (args.size() == 5 && args[1] == "say-after-exit") {
    const auto ready = base::path_from_text(args[3]);
    if (!ready) return FOLLOWER_FAILED_EXIT_CODE;
    faulty_kerv::ProcessWatch watch(std::stoll(args[2]));
    std::ofstream(*ready, std::ios::binary) << "ready";
    watch.wait_for_end();
    say_plain(Stream::err, args[4]);
    return 0;
  }
  return FOLLOWER_FAILED_EXIT_CODE;
}

int run_tool(Fault fault, std::vector<std::string> args) {
  return Tool(fault, std::move(args)).run();
}

void say_error(std::string_view line) { say_plain(Stream::err, line); }

}  // namespace faulty_kerv
