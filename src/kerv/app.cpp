/*
 * Takes a kerv command line from process start to exit code. run_kerv prepares signals and
 * standard streams, then run_command reads the environment, hands over to another copy of the
 * program if that is called for, and otherwise parses the arguments with CLI11 and calls the
 * function for the chosen subcommand. Those functions print results to standard output and
 * problems to standard error, and return the exit code. Spool functions report failure through an
 * empty result and a SpoolFault, whose path and error decide the wording. Lost output can still
 * turn a success into a failure at the very end.
 */
#include "kerv/app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/own_program.h"
#include "kerv/child_process.h"
#include "kerv/environment.h"
#include "kerv/exit_codes.h"
#include "kerv/handoff_decision.h"
#include "kerv/handoff_target.h"
#include "kerv/listener.h"
#include "kerv/messages.h"
#include "kerv/poll.h"
#include "kerv/signal_channel.h"
#include "kerv/standard_streams.h"

namespace kerv {

namespace {

// A leap year, 31,622,400 seconds; the check of --pulse-interval accepts this value itself.
constexpr double MAX_PULSE_INTERVAL_SECONDS = 366.0 * 24 * 60 * 60;

constexpr const char* COMMAND_USAGE =
    "Commands:\n"
    "  kerv whoami\n"
    "  kerv list [--all] [--json]\n"
    "  kerv send NAME [TEXT...]\n"
    "  kerv poll NAME listen [--once] [--psyche] [--pulse-interval SECONDS] [--setup]\n"
    "  kerv prune NAME --keep N\n"
    "  kerv help";

// Replaces this process with target, same arguments, marked so that the target forwards no further.
// Returns only when target could not be run, after saying so.
void trampoline(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
  // Goes to standard error, so that standard output carries nothing but what the target prints.
  std::cerr << "HANDOFF: trampoline -> " << path_text(target) << std::endl;
  // A successful replacement never returns to run_kerv, so finish_output() does not run; text
  // still buffered here would be lost.
  std::cout.flush();
  // The target's path takes the place of argv[0]; the user's arguments follow unchanged.
  std::vector<std::string> args{path_text(target)};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const auto error =
      replace_process(target, args, environment_with({{"QEL_TRAMPOLINE_GUARD", "1"}}));
  std::cerr << "trampoline " << REPLACE_PROCESS_VERB << " failed: " << error.message() << std::endl;
}

int whoami(const KervEnvironment& environment) {
  if (!environment.kerv_id) {
    std::cerr << "not registered: set KERV_ID" << std::endl;
    return EXIT_CODE_ERROR;
  }
  std::cout << *environment.kerv_id << std::endl;
  return EXIT_CODE_OK;
}

// text with control characters (C0, DEL and the two-byte UTF-8 forms of C1) and backslashes
// written as escapes, so that a record cannot forge rows or drive the terminal.
std::string escape_for_terminal(std::string_view text) {
  std::string out;
  const auto hex = [&](unsigned char c) {
    constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    // High digit first: 0x1b gives '1' and 'b', written as \x1b.
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // Doubled so that a record holding the literal characters \x1b cannot be mistaken for an
      // escaped control byte.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // Both bytes are escaped and the second is consumed here: c2 9b becomes \xc2\x9b. Other
      // multi-byte characters, such as c3 a9, fall through to the last branch byte by byte and
      // come out unchanged.
      hex(c);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Without a qel_home there is nothing to look up, and the result is an empty list with a success
// code, where send and prune report an error. Failing to read the listeners as a whole is an
// error; a single unreadable record is just a row with its own status.
int list(const KervEnvironment& environment, bool all, bool json) {
  std::vector<ListenerStatus> shown;
  if (!environment.qel_home.empty()) {
    SpoolFault fault;
    auto listeners = list_listeners(environment.qel_home, fault);
    if (!listeners) {
      std::cerr << "cannot read the listeners: " << fault.message() << std::endl;
      return EXIT_CODE_ERROR;
    }
    // A record that cannot be read may be a live listener: it is shown either way.
    for (auto& listener : *listeners) {
      if (all || listener.online || !listener.unreadable.empty()) {
        shown.push_back(std::move(listener));
      }
    }
  }
  const auto status = [](const ListenerStatus& listener) {
    // Unreadable is tested first, so it wins over whatever the online flag says.
    return !listener.unreadable.empty() ? "unreadable" : listener.online ? "online" : "offline";
  };
  if (json) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& listener : shown) {
      nlohmann::ordered_json entry = {
          {"name", listener.name},
          {"status", status(listener)},
          {"pid", listener.pid ? nlohmann::ordered_json(*listener.pid) : nullptr},
          {"started", listener.started}};
      if (!listener.unreadable.empty()) entry["error"] = listener.unreadable;
      array.push_back(std::move(entry));
    }
    // Compact output on one line, with non-ASCII text left as it is. The replace handler puts
    // U+FFFD where a string is not valid UTF-8; the default handler would throw and lose the whole
    // list.
    std::cout << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  } else {
    for (const auto& listener : shown) {
      // Columns are separated by tabs, and "-" stands for a missing pid or start time so that the
      // columns do not shift. The start time is escaped because a tab or line break in it would
      // break the row.
      std::cout << listener.name << '\t' << status(listener) << "\tpid "
                << (listener.pid ? std::to_string(*listener.pid) : "-") << "\tstarted "
                << (listener.started.empty() ? "-" : escape_for_terminal(listener.started));
      if (!listener.unreadable.empty()) std::cout << '\t' << listener.unreadable;
      std::cout << '\n';
    }
    std::cout.flush();
  }
  // Looks for online listeners rather than an empty list, so the hint also appears when the rows
  // shown are all unreadable. It goes to standard error, which keeps the --json output parseable,
  // and does not change the exit code.
  if (!all && std::none_of(shown.begin(), shown.end(), [](const auto& l) { return l.online; })) {
    std::cerr << "No online listeners. Pass --all to include offline." << std::endl;
  }
  return EXIT_CODE_OK;
}

// The exit code when name cannot name a listener here (after saying why), else nothing.
std::optional<int> refuse_listener_name(const KervEnvironment& environment,
                                        const std::string& name) {
  // Callers build listener paths from the name, so they call this first and go no further when it
  // returns a code. A bad name is a usage error, a missing home an ordinary error.
  if (!is_valid_listener_name(name)) {
    std::cerr << "invalid listener name '" << name << "'" << std::endl;
    return EXIT_CODE_USAGE;
  }
  if (environment.qel_home.empty()) {
    std::cerr << "cannot find listeners: neither QEL_HOME nor HOME is set" << std::endl;
    return EXIT_CODE_ERROR;
  }
  return std::nullopt;
}

// Whether fault says that the listener was never registered here.
bool is_unknown_listener(const SpoolFault& fault, const ListenerPaths& paths) {
  // Both the error and the path must match: a file missing anywhere else, such as deeper in the
  // listener's directory, is reported as a fault of its own instead of "no listener".
  return fault.error == std::errc::no_such_file_or_directory &&
         (fault.path == paths.dir || fault.path == paths.info ||
          fault.path == listeners_root(paths.qel_home) || fault.path == paths.qel_home);
}

// What is wrong with standard input, in the terms of the command line that gave it.
std::string input_problem(const std::error_code& error) {
  if (error == std::errc::is_a_directory) return "standard input is a directory";
  if (error == std::errc::bad_file_descriptor) return "standard input is not open for reading";
  return "cannot read standard input: " + error.message();
}

int send(const KervEnvironment& environment, const std::string& name,
         const std::vector<std::string>& words) {
  if (const auto refused = refuse_listener_name(environment, name)) return *refused;
  const auto paths = ListenerPaths::of(environment.qel_home, name);
  SpoolFault fault;
  std::optional<std::string> id;
  // Tests the number of words, not their content: a single empty argument sends an empty body
  // instead of reading standard input.
  if (words.empty()) {
    id = send_message_from(paths, standard_input_handle(), fault);
  } else {
    std::string body;
    for (const auto& word : words) {
      // No space is added while the body is still empty: "build" "done" gives "build done", and a
      // leading empty word leaves no space in front.
      if (!body.empty()) body += ' ';
      body += word;
    }
    id = send_message(paths, body, fault);
  }
  if (!id) {
    // The order matters: the more specific causes come first. A fault without a path is taken to
    // concern standard input, since a fault in the spool names the path it happened at.
    if (is_unknown_listener(fault, paths)) {
      std::cerr << "no listener " << name << std::endl;
    } else if (fault.error == std::errc::file_too_large) {
      std::cerr << "cannot send to " << name << ": the message is larger than 16 MiB" << std::endl;
    } else if (fault.path.empty()) {
      std::cerr << "cannot send to " << name << ": " << input_problem(fault.error) << std::endl;
    } else {
      std::cerr << "cannot send to " << name << ": " << fault.message() << std::endl;
    }
    return EXIT_CODE_ERROR;
  }
  // std::endl flushes, so a failed write already shows in the stream state tested next.
  std::cout << *id << std::endl;
  if (!std::cout) {
    // The message is in the inbox: its id must not be lost with the output.
    std::cerr << "sent as " << *id << ", but the id could not be written to standard output"
              << std::endl;
  }
  // The send itself succeeded; if the output was lost, run_kerv still turns this into
  // EXIT_CODE_ERROR when finish_output() reports it.
  return EXIT_CODE_OK;
}

int prune(const KervEnvironment& environment, const std::string& name, std::size_t keep) {
  if (const auto refused = refuse_listener_name(environment, name)) return *refused;
  const auto paths = ListenerPaths::of(environment.qel_home, name);
  SpoolFault fault;
  auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::inbox, fault);
  if (dirs) {
    // Set beforehand because read_file_at receives just the error code; with this path a missing
    // info file is recognised as an unknown listener.
    fault.path = paths.info;
    // The content is discarded: the read is a test that the listener's record is there and
    // readable before anything is removed. Dropping dirs sends this failure through the same
    // report as a failed open.
    if (!read_file_at(dirs->dir(), INFO_FILE, MAX_RECORD_BYTES, fault.error)) dirs.reset();
  }
  if (!dirs) {
    if (is_unknown_listener(fault, paths)) {
      std::cerr << "no listener " << name << std::endl;
    } else {
      std::cerr << "cannot prune " << name << ": " << fault.message() << std::endl;
    }
    return EXIT_CODE_ERROR;
  }
  const auto removed = prune_delivered(*dirs, paths, keep, fault);
  // Tests for a missing result, not for a count of zero: having nothing to remove is a success and
  // prints "removed 0 delivered messages".
  if (!removed) {
    std::cerr << "cannot prune " << name << ": " << fault.message() << std::endl;
    return EXIT_CODE_ERROR;
  }
  std::cout << "removed " << *removed << " delivered message" << (*removed == 1 ? "" : "s")
            << " from " << name << std::endl;
  return EXIT_CODE_OK;
}

int run_command(const std::vector<std::string>& arguments) {
  const auto environment = KervEnvironment::from_process();

  // Forwarding comes before parsing: the newer copy owns its own command line. A poll settles its
  // handoff once its listener name is known.
  const auto target = find_pending_handoff(environment.home, environment.running_exe);
  const auto command = command_kind(arguments);
  if (decide_handoff(environment, command, target.has_value()) == HandoffAction::trampoline) {
    // Coming back from this call means that the target did not start; this copy then carries on
    // and runs the command itself.
    trampoline(*target, arguments);
  }

  CLI::App app{"Revuzar kerv messaging", "kerv"};
  app.footer(COMMAND_USAGE);
  // A command line without a subcommand is thus a parse error and ends with EXIT_CODE_USAGE.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string{"kerv "} + KERV_VERSION);

  auto* help_command = app.add_subcommand("help", "Show this help");
  auto* whoami_command = app.add_subcommand("whoami", "Print the KERV_ID this tool runs as");

  // CLI11 keeps references to this and the other option variables below and fills them during
  // app.parse, so they must outlive it and hold just their initial values before.
  bool list_all = false;
  bool list_json = false;
  auto* list_command = app.add_subcommand("list", "Show the online listeners");
  list_command->add_flag("--all", list_all, "Include offline listeners");
  list_command->add_flag("--json", list_json, "Print one JSON array");

  std::string send_name;
  std::vector<std::string> send_words;
  auto* send_command =
      app.add_subcommand("send", "Send TEXT, or standard input, to listener NAME; prints its id");
  send_command->add_option("NAME", send_name, "Listener name")->required();
  send_command->add_option("TEXT", send_words, "Message words, joined by spaces");

  PollOptions poll_options;
  // The unparsed command line travels with the options, because run_poll settles the handoff
  // itself and also receives the target.
  poll_options.arguments = arguments;
  std::string mode;
  auto* poll_command =
      app.add_subcommand("poll", "Listen as NAME: print each message as one JSON line");
  poll_command->add_option("NAME", poll_options.name, "Listener name")->required();
  poll_command->add_option("MODE", mode, "listen")->required()->check(CLI::IsMember({"listen"}));
  poll_command->add_flag("--once", poll_options.once, "Return after the first delivery or pulse");
  poll_command->add_flag("--psyche", poll_options.psyche,
                         "Print PULSE_TRIGGER when a pulse passes with nothing delivered");
  poll_command->add_flag("--setup", poll_options.setup, "Empty the inbox and reset the cursor");
  poll_command
      ->add_option("--pulse-interval", poll_options.pulse_interval_seconds,
                   "Seconds to wait for a message before a pulse")
      ->default_val(DEFAULT_PULSE_INTERVAL_SECONDS)
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            double seconds = 0.0;
            // from_chars ignores the locale and stops at the first character that is not part of
            // the number, so comparing end with the end of the text refuses "5s", while "1e3"
            // passes as 1000.
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), seconds);
            // Written so that NaN fails too.
            if (error != std::errc{} || end != text.data() + text.size() ||
                !(seconds > 0.0 && seconds <= MAX_PULSE_INTERVAL_SECONDS)) {
              // To CLI11 a non-empty string from a validator is the error message and an empty one
              // means accepted.
              return "must be more than 0 and at most a year";
            }
            return {};
          },
          "SECONDS", "pulse interval"));

  std::string prune_name;
  std::size_t prune_keep = 0;
  auto* prune_command = app.add_subcommand(
      "prune", "Remove delivered messages of listener NAME, all but the newest N of them");
  prune_command->add_option("NAME", prune_name, "Listener name")->required();
  // Required, so that the initial 0 never acts as a silent default for a command that deletes
  // messages.
  prune_command->add_option("--keep", prune_keep, "How many delivered messages to keep")
      ->required()
      ->check(CLI::NonNegativeNumber);

  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version, with code 0. app.exit prints the matching text
    // in either case, and its various non-zero codes are reduced to EXIT_CODE_USAGE.
    return app.exit(error) == 0 ? EXIT_CODE_OK : EXIT_CODE_USAGE;
  }

  // After a successful parse exactly one subcommand is set, so the order of these tests does not
  // matter and the final return is a mere fallback.
  if (help_command->parsed()) {
    std::cout << app.help() << std::flush;
    return EXIT_CODE_OK;
  }
  if (whoami_command->parsed()) return whoami(environment);
  if (list_command->parsed()) return list(environment, list_all, list_json);
  if (send_command->parsed()) return send(environment, send_name, send_words);
  if (poll_command->parsed()) return run_poll(environment, poll_options, target);
  if (prune_command->parsed()) return prune(environment, prune_name, prune_keep);
  return EXIT_CODE_USAGE;
}

}  // namespace

int run_kerv(int argc, char** argv) {
  restore_default_child_signal();
  // Comes before anything opens a file: on POSIX systems a new descriptor takes the lowest free
  // number, so with 0 to 2 free a spool file could become standard output.
  occupy_closed_standard_streams();
  StandardStreams streams;
  const int code = run_command(base::program_arguments(argc, argv));
  // Output that never arrived is a failure, whatever the command made of its work.
  if (!streams.finish_output() && code == EXIT_CODE_OK) return EXIT_CODE_ERROR;
  // A failure code from the command is kept even when output was lost too. finish_output() stands
  // first in the condition above so that it runs in that case as well.
  return code;
}

}  // namespace kerv
