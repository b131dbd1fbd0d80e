// The rows of the forwarding and install path families: each fault of the trampoline parts the
// forwarded run from the copy's own run in exactly the cases listed, with the message given.

#include "selftest/contract_rows_forwarding.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "contract/forwarded_run.h"
#include "contract/forwarding_cases.h"
#include "contract/install_path_cases.h"
#include "faulty_kerv/command_line.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "selftest/contract_rows.h"

namespace selftest {

namespace {

using faulty_kerv::Fault;
namespace texts = faulty_kerv::texts;

constexpr std::string_view FORWARDING = "contract::forwarding::";

// What the sound double does, run directly, in a forwarding case: what it says to a command line
// it refuses or that asks for help, else its command's output.
struct Direct {
  int code = 0;
  std::string out;
  std::string err;
};

Direct direct_run(const contract::ForwardingCase& c) {
  const faulty_kerv::ReadCommand read = faulty_kerv::read_command(c.run.args);
  if (!read.command) return {read.refused.code, read.refused.out, read.refused.err};
  if (read.command->kind == faulty_kerv::Command::Kind::list) {
    if (c.holds == contract::Holds::nothing) throw std::logic_error("a list of no listener");
    return {0, std::string(contract::LISTENER_NAME) + "\n", ""};
  }
  if (read.command->kind != faulty_kerv::Command::Kind::whoami) {
    throw std::logic_error("a forwarding case that polls");
  }
  std::string id(texts::ANONYMOUS);
  for (const auto& [name, value] : c.run.env) {
    if (name == "KERV_ID" && !value.empty()) id = value;
  }
  return {0, id + "\n", ""};
}

const Direct& direct(std::string_view name) {
  static const std::map<std::string, Direct, std::less<>> runs = [] {
    std::map<std::string, Direct, std::less<>> made;
    for (const contract::ForwardingCase& c : contract::forwarding_cases()) {
      made.emplace(c.name.substr(FORWARDING.size()), direct_run(c));
    }
    return made;
  }();
  const auto found = runs.find(name);
  if (found == runs.end()) throw std::logic_error("no direct run of " + std::string(name));
  return found->second;
}

// A stream's text as the messages show it (contract::shown_text), lossily decoded first as the
// forwarding cases judge it.
std::string shown_bytes(std::string_view bytes) {
  return contract::shown_text(base::decode_lossy(bytes));
}

// The names of the cases whose direct run `holds` is true of, in the family's order.
template <class Holds>
std::vector<std::string> cases_where(Holds holds) {
  std::vector<std::string> names;
  for (const contract::ForwardingCase& c : contract::forwarding_cases()) {
    const std::string name = c.name.substr(FORWARDING.size());
    if (holds(c, direct(name))) names.push_back(name);
  }
  return names;
}

// Each case, the forwarded run parting from the copy's by what `how` makes of the copy's run.
template <class How>
Failures each(const std::vector<std::string>& names, How how) {
  Failures failures;
  for (const std::string& name : names) {
    failures.emplace(forwarding_case(name), forwarding_failure(name, how(direct(name))));
  }
  return failures;
}

// The usage error the double says when given the arguments `listed` (as it lists them: the last
// first, joined by spaces) after a command that takes none: one beyond the command, with `listed`
// put in place of its name.
std::string usage_error(std::string_view listed, std::size_t count) {
  const std::string placeholder = "ARGUMENTS-LISTED-HERE";
  std::vector<std::string> args{"whoami", placeholder};
  if (count > 1) args.push_back(placeholder);
  std::string said = faulty_kerv::read_command(args).refused.err;
  const std::string twice = placeholder + " " + placeholder;
  const std::size_t at = said.find(count > 1 ? twice : placeholder);
  if (at == std::string::npos) throw std::logic_error("the double lists no argument it refuses");
  return said.replace(at, count > 1 ? twice.size() : placeholder.size(), listed);
}

}  // namespace

std::string forwarding_case(std::string_view name) {
  return std::string(FORWARDING) + std::string(name);
}

std::string install_path_case(std::string_view name) {
  return "contract::install_path::" + std::string(name);
}

std::string forwarding_failure(std::string_view name, std::string_view how) {
  return contract::forwarding_built(contract::shown_run(contract::forwarding_case(name))) +
         ": the forwarded run " + std::string(how);
}

std::string copy_failure(std::string_view install_path, std::string_view how) {
  return contract::pending_built(contract::install_path_named(
             install_path, contract::what_it_is(contract::Named::copy_in))) +
         ": the forwarded run " + std::string(how);
}

std::string own_dir_failure(std::string_view install_path, std::string_view what) {
  return contract::not_pending_failure(
      contract::install_path_named(install_path, what), contract::KERV_IS_THE_RUNNING_ONE,
      "exit 0, stdout '', stderr '" + texts::marker_line() + std::string(texts::LIST_HINT) + "\n'");
}

std::string copy_in_failure(std::string_view name, std::string_view how) {
  return copy_failure(contract::copy_in_shown(contract::install_path_case(name)), how);
}

std::string exits(int forwarded, int direct_code) {
  return contract::exited_unlike_direct(forwarded, direct_code);
}

std::string writes_stdout(std::string_view forwarded, std::string_view direct_text) {
  return contract::stdout_unlike_direct(forwarded, direct_text);
}

std::string writes_stderr(std::string_view forwarded, std::string_view direct_text) {
  return contract::stderr_unlike_direct(forwarded, direct_text);
}

std::string shown(std::string_view text) { return contract::shown_text(text); }

std::string usage_error_of(std::string_view name) { return direct(name).err; }

Failures::value_type received(std::string_view name, std::string_view listed, std::size_t count) {
  return {forwarding_case(name),
          forwarding_failure(
              name, writes_stderr(shown(usage_error(listed, count)), shown(usage_error_of(name))))};
}

Failures::value_type exited(std::string_view name, int forwarded) {
  return {forwarding_case(name), forwarding_failure(name, exits(forwarded, direct(name).code))};
}

std::vector<Row> forwarding_rows() {
  const auto code_of = [](int forwarded) {
    return [forwarded](const Direct& d) { return exits(forwarded, d.code); };
  };
  const auto stdout_lost = [](const Direct& d) { return writes_stdout("''", shown_bytes(d.out)); };
  const auto stderr_lost = [](const Direct& d) { return writes_stderr("''", shown_bytes(d.err)); };
  // Without its own environment whoami speaks as nobody, and list finds no listener elsewhere.
  const auto environment_lost = [](const Direct& d) {
    const bool listed = d.out == std::string(contract::LISTENER_NAME) + "\n";
    return writes_stdout(listed ? "''" : shown(std::string(texts::ANONYMOUS) + "\n"),
                         shown_bytes(d.out));
  };
  // The cases: those that the double refuses (the only ones that exit other than 0, and the
  // only ones that write standard error), those that write standard output, those whose output
  // depends on a variable beyond the home, and those that a run without arguments parts from.
  const int no_command = faulty_kerv::read_command({}).refused.code;
  const auto usage_errors =
      cases_where([](const contract::ForwardingCase&, const Direct& d) { return d.code != 0; });
  const auto writing_stdout =
      cases_where([](const contract::ForwardingCase&, const Direct& d) { return !d.out.empty(); });
  const auto environment_read = cases_where([](const contract::ForwardingCase& c, const Direct&) {
    return !c.run.env.empty() || c.holds == contract::Holds::listener_under_other_qel_home;
  });
  const auto but_a_missing_command =
      cases_where([no_command](const contract::ForwardingCase&, const Direct& d) {
        return d.code != no_command;
      });
  const std::string long_output = contract::long_id() + "\n";
  const Failures::value_type dot_dot{
      install_path_case("own_dir_with_dot_dot"),
      own_dir_failure("\"<kerv dir>/../<its name>\"",
                      contract::what_it_is(contract::Named::own_with_dot_dot))};
  Failures path_text = path_text_failures();
  path_text.insert(dot_dot);
  Failures exact_text = exact_text_failures();
  exact_text.insert(dot_dot);

  std::vector<Row> rows{
      // Without its arguments the copy asks for a command.
      {.fault = Fault::trampoline_drops_arguments,
       .failures = each(but_a_missing_command, code_of(no_command)),
       .thorough = true,
       .selection = FORWARDING},
      // The id whoami prints and the QEL_HOME where list finds its listener are lost.
      {.fault = Fault::trampoline_replaces_environment,
       .failures = each(environment_read, environment_lost),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_exit_code,
       .failures = each(usage_errors, code_of(0)),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_stdout,
       .failures = each(writing_stdout, stdout_lost),
       .thorough = true,
       .selection = FORWARDING},
      {.fault = Fault::trampoline_loses_stderr,
       .failures = each(usage_errors, stderr_lost),
       .thorough = true,
       .selection = FORWARDING},
      // Only the output longer than a pipe's buffer.
      {.fault = Fault::trampoline_truncates_output,
       .failures = {{forwarding_case("whoami_beyond_a_pipe_buffer"),
                     forwarding_failure(
                         "whoami_beyond_a_pipe_buffer",
                         writes_stdout(shown_bytes(std::string_view(long_output)
                                                       .substr(0, texts::RELAYED_OUTPUT_BYTES)),
                                       shown_bytes(long_output)))}},
       .thorough = true,
       .selection = FORWARDING},
      // Only the names that differ in text from the kerv's own path count as another file.
      {.fault = Fault::same_file_by_path_text,
       .failures = std::move(path_text),
       .thorough = true,
       .selection = "contract::install_path::"},
      // Every name of its own directory but its own text counts as another file, the one with a
      // trailing separator too: joined with another, its copy's path holds two.
      {.fault = Fault::same_file_by_exact_text,
       .failures = std::move(exact_text),
       .thorough = true,
       .selection = "contract::install_path::"},
  };
  // A line of text is handed over only where the system has the parser that takes it: a root that
  // holds nothing but the program has no /bin/sh, and there the double cannot commit these.
  if (faulty_kerv::has_command_line_parser()) {
    // The recorded family's runs a shell or a naive command line takes apart in ways of their own;
    // its own faults prove it.
    rows.push_back({.fault = Fault::trampoline_shell_line,
                    .failures = shell_line_failures(),
                    .thorough = true,
                    .selection = "contract::",
                    .skipping = "contract::recorded::"});
    rows.push_back({.fault = Fault::trampoline_quotes_naively,
                    .failures = naive_quoting_failures(),
                    .thorough = true,
                    .selection = "contract::",
                    .skipping = "contract::recorded::"});
  }
  return rows;
}

}  // namespace selftest
