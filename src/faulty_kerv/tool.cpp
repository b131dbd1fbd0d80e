// The double's commands: what kerv does for exactly what handoff_checks observes, with the one
// fault that the run commits. Its output never carries a path or a process id, so the checks'
// failure messages come out the same on every run.

#include "faulty_kerv/tool.h"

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
#include "faulty_kerv/command_line.h"
#include "faulty_kerv/handoff_state.h"
#include "faulty_kerv/handover_failure.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "kerv/os/child_process.h"
#include "kerv/os/process.h"
#include "kerv/os/signal_channel.h"
#include "kerv/os/standard_streams.h"

namespace faulty_kerv {

namespace {

namespace fs = std::filesystem;
namespace texts = faulty_kerv::texts;

constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
constexpr int WRAPPER_DEFER_EXIT_CODE = 2;
constexpr int DUPLICATE_EXIT_CODE = 1;
constexpr int FOLLOWER_FAILED_EXIT_CODE = 3;
// A flood: far more than a pipe holds, within what a check reads of a stream.
constexpr std::size_t FLOOD_BYTES = std::size_t{3} << 20;
constexpr std::chrono::minutes DAEMON_LIFETIME{2};
constexpr std::chrono::milliseconds SLOW_START{500};
constexpr std::chrono::milliseconds FOLLOWER_READY_BOUND{30'000};
constexpr std::chrono::milliseconds POLL_STEP{10};
constexpr std::string_view GUARD_SETTING = "QEL_TRAMPOLINE_GUARD=1";

enum class Stream { out, err };

// The stdio relay's marker for a listener, as the double names its target.
std::string relay_line(const std::string& name) {
  return "HANDOFF:" + name + std::string(texts::RELAY_AFTER_NAME);
}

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
    home_ = is(Fault::home_read_lossily)
                ? base::path_from_text(
                      faulty_kerv::through_legacy_text(kerv::environment_variable("HOME")))
                      .value_or(fs::path{})
                : path_variable("HOME");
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
  int help(const std::string& text);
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
  std::vector<std::string> environment_handed_on() const;
  std::string argument_handed_on(const std::string& arg) const;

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

// The environment the copy gets: this process's with the guard set, unless a fault of the
// trampoline's makes it another.
std::vector<std::string> Tool::environment_handed_on() const {
  if (is(Fault::trampoline_replaces_environment)) return environment_of_its_own();
  if (is(Fault::trampoline_guard_not_overwritten)) {
    // As setenv without overwrite would, the name compared byte for byte.
    std::vector<std::string> entries = base::own_environment();
    const bool set = std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
      return entry.starts_with(std::string(GUARD_SETTING.substr(0, GUARD_SETTING.find('=') + 1)));
    });
    if (!set) entries.push_back(std::string(GUARD_SETTING));
    return entries;
  }
  std::vector<std::string> entries = base::child_environment({{"QEL_TRAMPOLINE_GUARD", "1"}});
  if (is(Fault::trampoline_drops_empty_variables)) {
    // Its value is what follows the first '=' after the name (a drive entry's name begins with
    // one).
    std::erase_if(entries,
                  [](const std::string& entry) { return entry.find('=', 1) == entry.size() - 1; });
  }
  return entries;
}

std::string Tool::argument_handed_on(const std::string& arg) const {
  if (is(Fault::trampoline_cuts_long_arguments)) return arg.substr(0, texts::ARGUMENT_BUFFER_BYTES);
  if (is(Fault::trampoline_lossy_arguments)) return faulty_kerv::through_legacy_text(arg);
  return arg;
}

// Hands the run over to the target the way this system replaces a process (an exec; on Windows a
// child in a job, waited for), the guard set so the target does not forward again; a fault of the
// trampoline's fidelity hands over its own way instead.
void Tool::forward() {
  const std::string named = base::path_text(state_.target.filename());
  if (is(Fault::trampoline_marker_on_stdout)) {
    say(Stream::out, std::string(texts::MARKER) + named);
  } else if (is(Fault::trampoline_marker_misspelt)) {
    say(Stream::err, std::string(texts::MARKER_MISSPELT) + named);
  } else if (is(Fault::trampoline_marker_capitalised)) {
    say(Stream::err, std::string(texts::MARKER_CAPITALISED) + named);
  } else if (is(Fault::trampoline_marker_without_target)) {
    say(Stream::err, texts::MARKER_WITHOUT_TARGET);
  } else if (is(Fault::trampoline_marker_names_directory) || is(Fault::last_record_taken)) {
    // The last record's reader names the folder it took, so that which copy it took shows.
    say(Stream::err, std::string(texts::MARKER) + state_.install_dir);
  } else if (is(Fault::trampoline_marker_split_by_invalid_byte)) {
    say(Stream::err, std::string(texts::MARKER_SPLIT_BY_INVALID_BYTE) + named);
  } else if (is(Fault::trampoline_marker_split)) {
    say(Stream::err, texts::MARKER_BROKEN_FIRST);
    say(Stream::err, std::string(texts::MARKER_BROKEN_SECOND) + named);
  } else if (!is(Fault::trampoline_silent) && !is(Fault::trampoline_silent_exit_2)) {
    say(Stream::err, std::string(texts::MARKER) + named);
  }
  if (is(Fault::trampoline_says_more)) say(Stream::err, texts::SAYS_MORE);
  const auto environment = environment_handed_on();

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
  if (!is(Fault::trampoline_drops_arguments)) {
    for (const std::string& arg : args_) args.push_back(argument_handed_on(arg));
  }
  if (is(Fault::trampoline_keeps_eight_arguments) && args.size() > 1 + texts::KEPT_ARGUMENTS) {
    args.resize(1 + texts::KEPT_ARGUMENTS);
  }
  if (is(Fault::trampoline_changes_directory)) {
    std::error_code ignored;
    fs::current_path(state_.target.parent_path(), ignored);
  }
  if (is(Fault::trampoline_loses_standard_input)) {
    faulty_kerv::discard(StandardStream::input, home_);
  }
  if (is(Fault::trampoline_joins_streams)) faulty_kerv::join_error_to_output();
  std::error_code error;
  if (is(Fault::trampoline_shell_line) || is(Fault::trampoline_quotes_naively)) {
    error = faulty_kerv::hand_over_to_line(joined(args, is(Fault::trampoline_quotes_naively)),
                                           environment);
  } else if (is(Fault::trampoline_loses_exit_code) || is(Fault::trampoline_squeezes_status)) {
    auto signals = kerv::SignalChannel::open(error);
    auto child = signals ? kerv::ChildProcess::spawn(program, args, environment, *signals, error)
                         : std::nullopt;
    if (child) {
      // A death by signal N comes back as 128 + N; the byte of an exit status is what is left.
      const int code = child->wait_forwarding(*signals).code;
      std::exit(is(Fault::trampoline_loses_exit_code) ? 0 : code & 0xFF);
    }
  } else if (is(Fault::trampoline_truncates_output) || is(Fault::trampoline_relays_text)) {
    std::string output;
    if (const auto code =
            faulty_kerv::run_reading_output(program, args, environment, output, error)) {
      write_raw(Stream::out,
                is(Fault::trampoline_relays_text)
                    ? faulty_kerv::relayed_as_text(output)
                    : std::string(std::string_view(output).substr(0, texts::RELAYED_OUTPUT_BYTES)));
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

int Tool::help(const std::string& text) {
  if (is(Fault::help_banner_missing)) {
    say(Stream::out, texts::USAGE_WITHOUT_BANNER);
  } else if (is(Fault::help_banner_misspelt)) {
    say(Stream::out, texts::BANNER_MISSPELT);
  } else if (is(Fault::help_banner_split)) {
    write_raw(Stream::out, texts::BANNER_FIRST_PART);
    say(Stream::err, texts::BANNER_SECOND_PART);
  } else {
    write_raw(is(Fault::help_banner_on_stderr) ? Stream::err : Stream::out, text);
  }
  return is(Fault::help_exit_1) ? 1 : 0;
}

int Tool::whoami() {
  if (is(Fault::flood_stdout)) flood(Stream::out);
  const std::string id = kerv::environment_variable("KERV_ID");
  say(Stream::out, id.empty() ? texts::ANONYMOUS : id);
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
       base::path_text(ready), std::string(texts::LIST_HINT)},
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
    say(Stream::err, texts::DAEMON_NOT_STARTED);
  }
  if (is(Fault::flood_stderr)) flood(Stream::err);
  if (is(Fault::list_mentions_trampoline)) say(Stream::err, texts::LIST_MENTIONS_TRAMPOLINE);
  if (is(Fault::list_trampoline_marker) || is(Fault::list_forbidden_text_exit_1)) {
    say(Stream::err, std::string(texts::MARKER) + std::string(texts::TARGET));
  }
  if (is(Fault::list_other_handoff_text)) say(Stream::err, texts::LIST_OTHER_HANDOFF_TEXT);

  const auto names = listeners(all);
  for (const auto& name : names) say(Stream::out, name);
  if (names.empty() && !all) {
    if (is(Fault::list_hint_on_stdout)) {
      say(Stream::out, texts::LIST_HINT);
    } else if (is(Fault::list_hint_misspelt)) {
      say(Stream::err, texts::LIST_HINT_MISSPELT);
    } else if (is(Fault::list_hint_without_full_stop)) {
      say(Stream::err, texts::LIST_HINT.substr(0, texts::LIST_HINT.size() - 1));
    } else if (is(Fault::late_grandchild_marker)) {
      hint_after_exit();
    } else if (!is(Fault::list_hint_missing)) {
      say(Stream::err, texts::LIST_HINT);
    }
  }

  if (is(Fault::list_exit_1) || is(Fault::list_forbidden_text_exit_1)) return 1;
  if (is(Fault::unusable_manifest_exit_1) && state_.manifest == Manifest::unusable) {
    say(Stream::err, texts::MANIFEST_UNUSABLE);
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
  if (state_.manifest == Manifest::pending ||
      (is(Fault::deferral_ignores_the_folder) && state_.path_named)) {
    if (handoff_child_) return defer_as_child(name);
    if (under_wrapper_) return defer_under_wrapper(name);
  }
  const bool bypass = handoff_child_ && !is(Fault::duplicate_not_bypassed);
  if (!bypass && !is(Fault::duplicate_guard_off) && listener_live(name)) {
    return refuse_duplicate(name);
  }

  touch_inbox(name);
  if (under_wrapper_ && is(Fault::wrapper_defer_marker_without_handoff)) {
    say(Stream::err, std::string(texts::DEFER) + name);
  }
  // Pulses until it is ended, or once.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(pulse_interval));
    say(is(Fault::pulse_on_stderr) ? Stream::err : Stream::out, texts::PULSE);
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
  if (is(Fault::child_relays)) say(Stream::err, relay_line(name));
  if (is(Fault::child_trampoline_marker)) {
    say(Stream::err, std::string(texts::MARKER) + std::string(texts::TARGET));
  }
  const std::string bubble = std::string(texts::BUBBLE) + name;
  if (is(Fault::bubble_without_name)) {
    say(Stream::err, texts::BUBBLE);
  } else if (is(Fault::bubble_lowercase)) {
    say(Stream::err, std::string(texts::BUBBLE_LOWERCASE) + name);
  } else if (is(Fault::bubble_on_stdout)) {
    say(Stream::out, bubble);
  } else if (is(Fault::bubble_in_longer_line)) {
    say(Stream::err, std::string(texts::IN_LONGER_LINE_BEFORE) + bubble +
                         std::string(texts::BUBBLE_IN_LONGER_LINE_AFTER));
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
    say(Stream::err, std::string(texts::BUBBLE) + name);
    return HANDOFF_DEFER_EXIT_CODE;
  }
  if (is(Fault::wrapper_relays)) say(Stream::err, relay_line(name));
  if (is(Fault::wrapper_defer_without_name)) {
    say(Stream::err, texts::DEFER);
  } else if (is(Fault::wrapper_defer_in_longer_line)) {
    say(Stream::err, std::string(texts::IN_LONGER_LINE_BEFORE) + std::string(texts::DEFER) + name +
                         std::string(texts::DEFER_IN_LONGER_LINE_AFTER));
  } else {
    say(Stream::err, std::string(texts::DEFER) + name);
  }
  return WRAPPER_DEFER_EXIT_CODE;
}

int Tool::refuse_duplicate(const std::string& name) {
  say(Stream::err,
      std::string(is(Fault::duplicate_marker_misspelt) ? texts::DUPLICATE_MISSPELT_BEFORE
                                                       : texts::DUPLICATE_BEFORE) +
          name + std::string(texts::DUPLICATE_AFTER));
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
    say(Stream::err, texts::MANIFEST_UNREADABLE);
    return 1;
  }
  if (state_.manifest == Manifest::pending) {
    const bool help = args_.size() == 1 && args_.front() == "--help";
    if (!guard_ || is(Fault::guard_ignored) || (is(Fault::guard_only_for_help) && !help)) {
      forward();
    }
    if (is(Fault::guard_notice_on_stderr)) say(Stream::err, texts::GUARD_NOTICE);
    if (is(Fault::guard_notice_capitalised)) {
      say(Stream::err, texts::GUARD_NOTICE_CAPITALISED);
    }
    if (is(Fault::guard_notice_on_stdout)) say(Stream::out, texts::GUARD_NOTICE);
  }

  const ReadCommand read = read_command(args_);
  if (!read.command) {
    if (read.refused.help_asked) return help(read.refused.out);
    write_raw(Stream::out, read.refused.out);
    write_raw(Stream::err, read.refused.err);
    return read.refused.code;
  }
  switch (read.command->kind) {
    case Command::Kind::whoami:
      return whoami();
    case Command::Kind::list:
      return list(read.command->all);
    case Command::Kind::poll:
      break;
  }
  return poll(read.command->name, read.command->once, read.command->pulse_interval);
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
