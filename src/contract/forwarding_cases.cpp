// The forwarded run is the run: for each case, the kerv under check forwards a command line to the
// copy that its home's manifest names, and the copy runs the same line directly with the guard set,
// in the same home; exit code, standard output and standard error less the marker line must match.
// A forwarder that goes through a shell, or builds a Windows command line without the C runtime's
// quoting rules, or drops what the run was given, parts from the copy's own run somewhere here.

#include "contract/forwarding_cases.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/path_text.h"
#include "contract/families.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract {

namespace {

namespace fs = std::filesystem;

std::vector<ForwardingCase> make_cases() {
  return {
      // The commands of the contract, and what the output depends on beyond the arguments.
      {.name = "contract::forwarding::whoami_without_an_id", .run = {.args = {"whoami"}}},
      {.name = "contract::forwarding::whoami_with_an_id",
       .run = {.args = {"whoami"}, .env = {{"KERV_ID", "agent-7 \xC3\xBCn\xC3\xAF"}}}},
      {.name = "contract::forwarding::list_of_a_registered_listener",
       .run = {.args = {"list"}},
       .holds = Holds::listener},
      {.name = "contract::forwarding::list_under_qel_home_elsewhere",
       .run = {.args = {"list"}},
       .holds = Holds::listener_under_other_qel_home},
      {.name = "contract::forwarding::whoami_beyond_a_pipe_buffer",
       .run = {.args = {"whoami"}, .env = {{"KERV_ID", long_id()}}}},
      {.name = "contract::forwarding::help_option", .run = {.args = {"--help"}}},
      {.name = "contract::forwarding::no_arguments", .run = {}},
      {.name = "contract::forwarding::unknown_command", .run = {.args = {"frobnicate"}}},
      {.name = "contract::forwarding::unknown_option",
       .run = {.args = {"list", "--no-such-option"}}},
      // Arguments that a command does not take: its usage error names each of them.
      {.name = "contract::forwarding::arguments_in_order",
       .run = {.args = {"whoami", "first", "second", "third"}}},
      {.name = "contract::forwarding::spaces_and_tabs",
       .run = {.args = {"whoami", "two words", " leading and trailing ", "tab\tseparated"}}},
      {.name = "contract::forwarding::empty_arguments",
       .run = {.args = {"whoami", "", "between", ""}}},
      {.name = "contract::forwarding::double_quotes",
       .run = {.args = {"whoami", "say \"hi\"", "\"", "\"\"", "a\"b"}}},
      {.name = "contract::forwarding::single_quotes",
       .run = {.args = {"whoami", "it's", "'quoted'"}}},
      {.name = "contract::forwarding::backslashes",
       .run = {.args = {"whoami", "a\\b", "\\\\server\\share", "C:\\dir\\file"}}},
      {.name = "contract::forwarding::backslashes_before_quotes",
       .run = {.args = {"whoami", "a\\\"b", "a\\\\\"b", "\\\""}}},
      {.name = "contract::forwarding::trailing_backslashes",
       .run = {.args = {"whoami", "dir\\", "my dir\\", "two\\\\", "\\"}}},
      {.name = "contract::forwarding::non_ascii_letters",
       .run = {.args = {"whoami", "h\xC3\xA9llo w\xC3\xB6rld",
                        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
                        "\xE6\xBC\xA2\xE5\xAD\x97", "\xF0\x9F\x98\x80"}}},
      // What a POSIX shell acts on: commands end, pipe and go to the background; words expand.
      {.name = "contract::forwarding::command_separators",
       .run = {.args = {"whoami", "semi;colon", "pi|pe", "amp&ersand", "*"}}},
      {.name = "contract::forwarding::expansions",
       .run = {.args = {"whoami", "cost$HOME", "$(echo sub)", "tick`echo`tock"}}},
      // What the Windows command interpreter acts on: variables, its escape, delayed expansion.
      {.name = "contract::forwarding::command_interpreter_characters",
       .run = {.args = {"whoami", "100%", "%HOME%", "caret^", "bang!", "!HOME!"}}},
  };
}

// The home's listeners as the case wants them; the run's own settings where they depend on the
// home.
void arrange(Holds holds, const fs::path& home, ToolRun& run) {
  switch (holds) {
    case Holds::nothing:
      break;
    case Holds::listener:
      support::seed_listener(home, LISTENER_NAME);
      break;
    case Holds::listener_under_other_qel_home: {
      const std::string qel_home = base::path_text(home) + std::string(OTHER_QEL_HOME);
      const auto path = base::path_from_text(qel_home);
      if (!path) harness::fail("the other QEL_HOME is no path of this system");
      support::seed_listener(path->parent_path(), LISTENER_NAME);
      run.env.emplace_back("QEL_HOME", qel_home);
      break;
    }
  }
}

void run_forwarding_case(const ForwardingCase& c) {
  const support::FixtureHome home = support::setup_home(std::nullopt);
  const support::TempDir install_dir = support::TempDir::create_or_fail();
  const fs::path copy = support::copy_cli_to(install_dir.path());
  support::write_file_or_fail(support::manifest_file(home.path()),
                              support::manifest_pointing_to(install_dir.path()));
  Symbols symbols;
  symbols.name(home.path(), "<home>");
  symbols.name(install_dir.path(), "<copy dir>");
  symbols.name(copy, "<copy>");

  ToolRun run = c.run;
  arrange(c.holds, home.path(), run);
  require_forwarded_like_direct(home.path(), support::kerv_exe_path(), copy, run, symbols,
                                symbols.apply(forwarding_built(run)));
}

}  // namespace

std::string long_id() {
  std::string id;
  for (int i = 0; i < 15000; ++i) id += "\xE6\xBC\xA2\xE5\xAD\x97";
  return id;
}

const std::vector<ForwardingCase>& forwarding_cases() {
  static const std::vector<ForwardingCase> cases = make_cases();
  return cases;
}

const ForwardingCase& forwarding_case(std::string_view name) {
  return case_named(forwarding_cases(), "forwarding", name);
}

ToolRun shown_run(const ForwardingCase& c) {
  ToolRun run = c.run;
  if (c.holds == Holds::listener_under_other_qel_home) {
    run.env.emplace_back("QEL_HOME", "<home>" + std::string(OTHER_QEL_HOME));
  }
  return run;
}

std::string forwarding_built(const ToolRun& run) {
  return command_text(run) + " in a home whose manifest names <copy dir>";
}

std::vector<harness::Entry> forwarding_entries() {
  return entries_of<ForwardingCase, &run_forwarding_case>(forwarding_cases());
}

}  // namespace contract
