// The rows of the forwarding and install path families: each fault of the trampoline parts the
// forwarded run from the copy's own run in exactly the cases listed, with the message given.

#include "selftest/contract_rows_forwarding.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "contract/forwarding_cases.h"
#include "contract/library_cases.h"
#include "faulty_kerv/platform.h"
#include "selftest/contract_rows.h"

namespace selftest {

namespace {

using faulty_kerv::Fault;

constexpr std::string_view FORWARDING = "contract::forwarding::";
constexpr std::string_view DIRECTLY = " where the copy run directly with QEL_TRAMPOLINE_GUARD=1 ";
const std::string NO_COMMAND = "A subcommand is required\nRun with --help for more information.\n";
const std::string HELP =
    "Revuzar kerv messaging\n"
    "Usage: kerv [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "Subcommands:\n"
    "  whoami                      Show the KERV_ID this tool speaks as\n"
    "  list                        List the online listeners\n"
    "  poll                        Wait for a listener's next message\n"
    "\n";

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The long id of whoami_beyond_a_pipe_buffer as the messages show it: its size, and its last 33
// letters (99 bytes, the last 100 from the start of a letter); cut at 64 KiB, a letter's first
// byte ends it, which reads as U+FFFD.
const std::string LONG_ID_SHOWN =
    "90001 bytes, the last line '" + repeated("\xE5\xAD\x97\xE6\xBC\xA2", 16) + "\xE5\xAD\x97'";
const std::string CUT_ID_SHOWN =
    "65538 bytes, the last line '" + repeated("\xE5\xAD\x97\xE6\xBC\xA2", 16) + "\xEF\xBF\xBD'";

using Names = std::vector<std::string_view>;

Names operator+(Names names, const Names& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// The cases whose arguments after its command the double refuses, naming them; those that write
// standard output; those whose output depends on a variable beyond the home.
const Names EXTRA_ARGUMENTS{"arguments_in_order",
                            "spaces_and_tabs",
                            "empty_arguments",
                            "double_quotes",
                            "single_quotes",
                            "backslashes",
                            "backslashes_before_quotes",
                            "trailing_backslashes",
                            "non_ascii_letters",
                            "command_separators",
                            "expansions",
                            "command_interpreter_characters"};
const Names WRITING_STDOUT{"whoami_without_an_id",          "whoami_with_an_id",
                           "whoami_beyond_a_pipe_buffer",   "list_of_a_registered_listener",
                           "list_under_qel_home_elsewhere", "help_option"};
const Names ENVIRONMENT_READ{"whoami_with_an_id", "whoami_beyond_a_pipe_buffer",
                             "list_under_qel_home_elsewhere"};
// The cases that the double refuses with a usage error: the only ones that exit other than 0, and
// the only ones that write standard error.
const Names USAGE_ERRORS =
    Names{"no_arguments", "unknown_command", "unknown_option"} + EXTRA_ARGUMENTS;
// Every case but those that miss a command already.
const Names BUT_A_MISSING_COMMAND = WRITING_STDOUT + Names{"unknown_option"} + EXTRA_ARGUMENTS;

// What the sound double does, run directly, in each forwarding case.
struct Direct {
  int code = 0;
  std::string out;
  std::string err;
};

const std::map<std::string, Direct, std::less<>>& direct_runs() {
  static const std::map<std::string, Direct, std::less<>> runs = [] {
    std::map<std::string, Direct, std::less<>> made{
        {"whoami_without_an_id", {0, "anonymous\n", ""}},
        {"whoami_with_an_id", {0, "agent-7 \xC3\xBCn\xC3\xAF\n", ""}},
        {"whoami_beyond_a_pipe_buffer", {0, contract::long_id() + "\n", ""}},
        {"list_of_a_registered_listener", {0, "forwarded-listener\n", ""}},
        {"list_under_qel_home_elsewhere", {0, "forwarded-listener\n", ""}},
        {"help_option", {0, HELP, ""}},
        {"no_arguments", {106, "", NO_COMMAND}},
        {"unknown_command", {106, "", NO_COMMAND}},
        {"unknown_option", {109, "", usage_error("--no-such-option", 1)}},
    };
    for (const std::string_view name : EXTRA_ARGUMENTS) {
      made.emplace(std::string(name), Direct{109, "", usage_error_of(name)});
    }
    return made;
  }();
  return runs;
}

const Direct& direct(std::string_view name) {
  const auto found = direct_runs().find(name);
  if (found == direct_runs().end()) throw std::logic_error("no direct run of " + std::string(name));
  return found->second;
}

// Each case, the forwarded run parting from the copy's by what `how` makes of the copy's run.
template <class How>
Failures each(const Names& names, How how) {
  Failures failures;
  for (const std::string_view name : names) {
    failures.emplace(forwarding_case(name), forwarding_failure(name, how(direct(name))));
  }
  return failures;
}

}  // namespace

std::string forwarding_case(std::string_view name) {
  return std::string(FORWARDING) + std::string(name);
}

std::string install_path_case(std::string_view name) {
  return "contract::install_path::" + std::string(name);
}

std::string forwarding_failure(std::string_view name, std::string_view how) {
  const auto& cases = contract::forwarding_cases();
  const std::string full = forwarding_case(name);
  const auto found =
      std::find_if(cases.begin(), cases.end(),
                   [&full](const contract::ForwardingCase& c) { return c.name == full; });
  if (found == cases.end()) throw std::logic_error("no forwarding case " + full);
  contract::ToolRun run = found->run;
  if (found->holds == contract::Holds::listener_under_other_qel_home) {
    run.env.emplace_back("QEL_HOME", "<home>" + std::string(contract::OTHER_QEL_HOME));
  }
  return contract::command_text(run) +
         " in a home whose manifest names <copy dir>: the forwarded run " + std::string(how);
}

std::string copy_failure(std::string_view install_path, std::string_view how) {
  return "installPath " + std::string(install_path) +
         " (a copy there), another file than the running kerv.exe by the same-file rule: "
         "KERV_ID=\"install-path-case\" kerv [\"whoami\"]: the forwarded run " +
         std::string(how);
}

namespace {

// What an install path case built from same-file case NAME says the folder is.
std::string beside(std::string_view name) {
  const std::string full = "contract::same_file::" + std::string(name);
  for (const contract::library::SameFileCase& c : contract::library::same_file_cases()) {
    if (c.name == full) return "beside <running copy>: " + std::string(c.rule);
  }
  throw std::logic_error("no same-file case " + full);
}

}  // namespace

Failures::value_type own_dir_forwarded(std::string_view name, std::string_view install_path) {
  return {install_path_case(name),
          "installPath " + std::string(install_path) + " (" + beside(name) +
              "): its kerv.exe is the running one by the same-file rule, so no handoff is pending "
              "and kerv [\"list\"] must exit 0 without the trampoline marker; it gave exit 0, "
              "stdout '', stderr 'HANDOFF: trampoline -> kerv.exe\nNo online listeners. Pass "
              "--all to include offline.\n'"};
}

Failures::value_type other_file_missed(std::string_view name, std::string_view install_path) {
  return {install_path_case(name),
          "installPath " + std::string(install_path) + " (" + beside(name) +
              "), another file than the running kerv.exe by the same-file rule: "
              "KERV_ID=\"install-path-case\" kerv [\"whoami\"]: the forwarded run printed no "
              "trampoline marker line; stderr ''"};
}

std::string exits(int forwarded, int direct_code) {
  return "exited " + std::to_string(forwarded) + std::string(DIRECTLY) + "exits " +
         std::to_string(direct_code);
}

std::string writes_stdout(std::string_view forwarded, std::string_view direct_text) {
  return "wrote stdout " + std::string(forwarded) + std::string(DIRECTLY) + "writes " +
         std::string(direct_text);
}

std::string writes_stderr(std::string_view forwarded, std::string_view direct_text) {
  return "wrote stderr, less the marker line, " + std::string(forwarded) + std::string(DIRECTLY) +
         "writes " + std::string(direct_text);
}

std::string shown(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string usage_error(std::string_view listed, std::size_t count) {
  return std::string(count == 1 ? "The following argument was not expected: "
                                : "The following arguments were not expected: ") +
         std::string(listed) + "\nRun with --help for more information.\n";
}

std::string usage_error_of(std::string_view name) {
  const auto& cases = contract::forwarding_cases();
  const std::string full = forwarding_case(name);
  const auto found =
      std::find_if(cases.begin(), cases.end(),
                   [&full](const contract::ForwardingCase& c) { return c.name == full; });
  if (found == cases.end() || found->run.args.empty()) {
    throw std::logic_error("no forwarding case with a command " + full);
  }
  std::string listed;
  for (auto arg = found->run.args.rbegin(); arg + 1 != found->run.args.rend(); ++arg) {
    if (arg != found->run.args.rbegin()) listed += ' ';
    listed += *arg;
  }
  return usage_error(listed, found->run.args.size() - 1);
}

Failures::value_type received(std::string_view name, std::string_view listed, std::size_t count) {
  return {forwarding_case(name),
          forwarding_failure(
              name, writes_stderr(shown(usage_error(listed, count)), shown(usage_error_of(name))))};
}

Failures::value_type exited(std::string_view name, int forwarded, int direct_code) {
  return {forwarding_case(name), forwarding_failure(name, exits(forwarded, direct_code))};
}

std::vector<Row> forwarding_rows() {
  const auto code_of = [](int forwarded) {
    return [forwarded](const Direct& d) { return exits(forwarded, d.code); };
  };
  const auto stdout_lost = [](const Direct& d) {
    return writes_stdout("''", d.out.size() > 1024 ? LONG_ID_SHOWN : shown(d.out));
  };
  const auto stderr_lost = [](const Direct& d) { return writes_stderr("''", shown(d.err)); };
  const auto environment_lost = [](const Direct& d) {
    return writes_stdout(d.out.starts_with("forwarded-listener") ? "''" : shown("anonymous\n"),
                         d.out.size() > 1024 ? LONG_ID_SHOWN : shown(d.out));
  };
  Failures path_text = path_text_failures();
  path_text.insert(own_dir_forwarded("dot_dot_to_one_file", "\"<tmp>/sub/..\""));

  std::vector<Row> rows{
      // Without its arguments the copy asks for a command.
      {.fault = Fault::trampoline_drops_arguments,
       .failures = each(BUT_A_MISSING_COMMAND, code_of(106)),
       .thorough = true,
       .selection = FORWARDING},
      // The id whoami prints and the QEL_HOME where list finds its listener are lost.
      {.fault = Fault::trampoline_replaces_environment,
       .failures = each(ENVIRONMENT_READ, environment_lost),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_exit_code,
       .failures = each(USAGE_ERRORS, code_of(0)),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_stdout,
       .failures = each(WRITING_STDOUT, stdout_lost),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_stderr,
       .failures = each(USAGE_ERRORS, stderr_lost),
       .thorough = true,
       .selection = FORWARDING},
      // Only the output longer than a pipe's buffer.
      {.fault = Fault::trampoline_truncates_output,
       .failures = {{forwarding_case("whoami_beyond_a_pipe_buffer"),
                     forwarding_failure("whoami_beyond_a_pipe_buffer",
                                        writes_stdout(CUT_ID_SHOWN, LONG_ID_SHOWN))}},
       .thorough = true,
       .selection = FORWARDING},
      // Only the names that differ in text from the kerv's own path count as another file.
      {.fault = Fault::same_file_by_path_text,
       .failures = std::move(path_text),
       .thorough = true,
       .selection = "contract::install_path::"},
      // A hard link is another file by the rule, though it shares the file's number.
      {.fault = Fault::same_file_by_file_id,
       .failures = file_id_failures(),
       .thorough = true,
       .selection = "contract::install_path::"},
  };
  for (Row& row : platform_path_rows()) rows.push_back(std::move(row));
  // A line of text is handed over only where the system has the parser that takes it: a root that
  // holds nothing but the program has no /bin/sh, and there the double cannot commit these.
  if (faulty_kerv::has_command_line_parser()) {
    rows.push_back({.fault = Fault::trampoline_shell_line,
                    .failures = shell_line_failures(),
                    .thorough = true,
                    .selection = "contract::"});
    rows.push_back({.fault = Fault::trampoline_quotes_naively,
                    .failures = naive_quoting_failures(),
                    .thorough = true,
                    .selection = "contract::"});
  }
  return rows;
}

}  // namespace selftest
