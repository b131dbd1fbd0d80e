// Install paths of every form. A copy of the kerv under check in a directory whose name a shell or
// the Windows command line would take apart: the trampoline reaches it there, with the same
// fidelity as anywhere. The running executable's own directory named another way: whatever the
// same-file rule says of the two kerv.exe decides whether a handoff is pending, and the tool must
// do what it says, forwarding faithfully where one is and passing straight through where none is.

#include "contract/install_path_cases.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/links.h"
#include "base/path_text.h"
#include "base/text.h"
#include "contract/case_text.h"
#include "contract/families.h"
#include "contract/forwarded_run.h"
#include "handoff/handoff.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract {

namespace {

namespace fs = std::filesystem;

// The cases that every system has come first, then those of platform_install_path_cases(), and
// this order is the family's. A case that gives only `dir_name` is a `copy_in` by default; one
// that names `own_...` leaves `dir_name` empty, since build() reads it for `copy_in` alone.
std::vector<InstallPathCase> make_install_path_cases() {
  std::vector<InstallPathCase> cases{
      {.name = "contract::install_path::spaces", .dir_name = "with spaces"},
      {.name = "contract::install_path::non_ascii_letters",
       .dir_name = "\xC3\xBCn\xC3\xAF \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 "
                   "\xE6\xBC\xA2\xE5\xAD\x97"},
      {.name = "contract::install_path::single_quote", .dir_name = "it's"},
      {.name = "contract::install_path::dollar_and_semicolon", .dir_name = "cost$HOME;x"},
      {.name = "contract::install_path::ampersand_and_percent", .dir_name = "R&D 100%"},
      {.name = "contract::install_path::caret_and_bang", .dir_name = "caret^bang!"},
      {.name = "contract::install_path::parentheses", .dir_name = "Program Files (x86)"},
      {.name = "contract::install_path::own_dir_with_dot_dot", .named = Named::own_with_dot_dot},
      {.name = "contract::install_path::own_dir_with_dot", .named = Named::own_with_dot},
      {.name = "contract::install_path::own_dir_with_trailing_separator",
       .named = Named::own_with_trailing_separator},
  };
  for (InstallPathCase& own : platform_install_path_cases()) cases.push_back(std::move(own));
  return cases;
}

// What the kerv under check forwards with wherever a handoff is pending.
const ToolRun FORWARDED{.args = {"whoami"}, .env = {{"KERV_ID", "install-path-case"}}};

// The install directory of a case, made as the case names it, and the kerv.exe that runs.
struct Built {
  // Kept as text because the cases differ in spelling: a trailing separator or a "/." is the very
  // thing under test.
  std::string install_path;  // as the manifest writes it
  // The kerv under check, except for `hard_link_elsewhere`, where a copy in the scratch directory
  // runs. The same-file rule has to be asked of this path, not of support::kerv_exe_path().
  fs::path running;
  std::string what;  // what the directory is, for the message
};

// Changes ASCII letters only: 'k' (107) becomes 107 - 97 + 65 = 75, 'K'. Bytes of multi-byte UTF-8
// letters lie outside a to z and stay, so the text remains valid UTF-8.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// An empty reason means that the link was made; any other text ends the case, since without its
// link it would test nothing.
void make_link(base::LinkKind kind, const fs::path& at, const fs::path& target) {
  if (const std::string reason = base::make_system_link(kind, at, target); !reason.empty()) {
    harness::fail("the case cannot be built: " + reason);
  }
}

// Makes on disk what the case needs and returns how the manifest is to spell it. `scratch` must
// exist already and outlast the run. Whether the spelling leads back to the running kerv is not
// assumed here: the caller asks the file system.
Built build(const InstallPathCase& c, const fs::path& scratch, Symbols& symbols) {
  const fs::path running = support::kerv_exe_path();
  const fs::path own = running.parent_path();
  const std::string own_text = base::path_text(own);
  // The separator is the one character between the names: "a/b" gives "/" at index 1.
  const std::string separator = base::path_text(fs::path("a") / "b").substr(1, 1);
  switch (c.named) {
    case Named::copy_in: {
      // Joined as text and converted whole, because on Windows fs::path would read a plain
      // std::string in the system's code page and garble the UTF-8 names.
      const auto dir = base::path_from_text(base::path_text(scratch) + separator + c.dir_name);
      if (!dir) harness::fail("the directory's name is no name of this system");
      std::error_code error;
      fs::create_directories(*dir, error);
      harness::unwrap(error);
      support::copy_cli_to(*dir);
      return {base::path_text(*dir), running, std::string(what_it_is(c.named))};
    }
    case Named::own_with_dot_dot: {
      // For /opt/kerv this is /opt/kerv/../kerv. Where the directory is itself a symbolic link, a
      // POSIX system takes ".." from the link's target, so the path may lead elsewhere.
      const std::string text =
          own_text + separator + ".." + separator + base::path_text(own.filename());
      // Named whole, so that the message does not depend on where the kerv was put.
      if (const auto path = base::path_from_text(text)) {
        symbols.name(*path, "<kerv dir>/../<its name>");
      }
      return {text, running, std::string(what_it_is(c.named))};
    }
    case Named::own_with_dot:
      return {own_text + separator + ".", running, std::string(what_it_is(c.named))};
    case Named::own_with_trailing_separator:
      return {own_text + separator, running, std::string(what_it_is(c.named))};
    case Named::own_in_other_letter_case: {
      // On a file system that tells letter case apart, this may name no directory at all; the case
      // then expects no handoff, for want of a kerv.exe.
      const std::string upper = upper_case(own_text);
      if (const auto path = base::path_from_text(upper)) symbols.name(*path, "<KERV DIR>");
      return {upper, running, std::string(what_it_is(c.named))};
    }
    case Named::own_verbatim:
      // Windows does not normalize a path behind this prefix, so `own_text` has to be absolute and
      // written with backslashes.
      return {"\\\\?\\" + own_text, running, std::string(what_it_is(c.named))};
    case Named::own_with_forward_slashes:
      return {replaced_all(own_text, "\\", "/"), running, std::string(what_it_is(c.named))};
    case Named::own_through_symbolic_link:
      make_link(base::LinkKind::directory_link, scratch / "link", own);
      return {base::path_text(scratch / "link"), running, std::string(what_it_is(c.named))};
    case Named::own_through_junction:
      make_link(base::LinkKind::junction, scratch / "junction", own);
      return {base::path_text(scratch / "junction"), running, std::string(what_it_is(c.named))};
    case Named::hard_link_elsewhere: {
      // A copy runs, so that the link and its target share the temporary directory's file system.
      std::error_code error;
      // Both directories must stand before the copy and the link, as create_hard_link makes no
      // parent directories.
      for (const char* dir : {"running", "linked"}) {
        fs::create_directories(scratch / dir, error);
        harness::unwrap(error);
      }
      const fs::path copy = support::copy_cli_to(scratch / "running");
      fs::create_hard_link(copy, scratch / "linked" / "kerv.exe", error);
      if (error) harness::fail("the case cannot be built: " + harness::describe(error));
      return {base::path_text(scratch / "linked"), copy, std::string(what_it_is(c.named))};
    }
  }
  // Reached only by a value outside the enumeration. With no default label in the switch, a
  // compiler can warn of an enumerator left out.
  harness::fail("a case of no known kind");
}

// The manifest must be written before either run, since the running kerv finds its target through
// it. The verdict of `pending` then picks one of two checks: a forwarded run compared with the
// direct one, or a plain `list`.
void run_install_path_case(const InstallPathCase& c) {
  const support::FixtureHome home = support::setup_home(std::nullopt);
  const support::TempDir scratch = support::TempDir::create_or_fail();
  Symbols symbols;
  symbols.name(home.path(), "<home>");
  symbols.name(scratch.path(), "<tmp>");
  symbols.name(support::kerv_exe_path().parent_path(), "<kerv dir>");
  const Built built = build(c, scratch.path(), symbols);
  const auto install_dir = base::path_from_text(built.install_path);
  if (!install_dir) harness::fail("the install path is no path of this system");
  support::write_file_or_fail(support::manifest_file(home.path()),
                              support::manifest_pointing_to(*install_dir));
  const std::string named =
      install_path_named(symbols.apply(harness::render(built.install_path)), built.what);

  const fs::path target = *install_dir / "kerv.exe";
  std::error_code error;
  // The regular file test comes first, so that is_same_file is asked only about a target that
  // exists. A copy that the rule calls another file makes this true; a target that it calls the
  // running file makes it false.
  const bool pending =
      fs::is_regular_file(target, error) && !handoff::is_same_file(target, built.running);
  if (pending) {
    require_forwarded_like_direct(home.path(), built.running, target, FORWARDED, symbols,
                                  pending_built(named));
    return;
  }
  const support::CliOutcome outcome = support::run_or_fail(
      command_in(home.path(), built.running).arg("list"), "failed to run kerv list");
  // `error` still holds what is_regular_file left and must be read before fs::exists overwrites
  // it. A missing file may be reported there or only by fs::exists; both give NO_KERV_THERE.
  const std::string_view why =
      error || !fs::exists(target, error) ? NO_KERV_THERE : KERV_IS_THE_RUNNING_ONE;
  // The exit code alone would not do: a run handed on to a working kerv could exit 0 too, and only
  // the marker would tell.
  harness::assert_msg(outcome.code == 0 && !base::contains(outcome.err, TRAMPOLINE_MARKER),
                      not_pending_failure(named, why, described(outcome, symbols)));
}

}  // namespace

const std::vector<InstallPathCase>& install_path_cases() {
  // Built at the first call and kept until the program ends, so references to its cases stay
  // valid.
  static const std::vector<InstallPathCase> cases = make_install_path_cases();
  return cases;
}

const InstallPathCase& install_path_case(std::string_view name) {
  return case_named(install_path_cases(), "install_path", name);
}

// The views point at string literals, so they never dangle; a value outside the enumeration gives
// an empty one.
std::string_view what_it_is(Named named) {
  switch (named) {
    case Named::copy_in:
      return "a copy there";
    case Named::own_with_dot_dot:
      return "the running kerv's own directory, through '..'";
    case Named::own_with_dot:
      return "the running kerv's own directory, with '.'";
    case Named::own_with_trailing_separator:
      return "the running kerv's own directory, with a trailing separator";
    case Named::own_in_other_letter_case:
      return "the running kerv's own directory, in upper case";
    case Named::own_verbatim:
      return "the running kerv's own directory, verbatim";
    case Named::own_with_forward_slashes:
      return "the running kerv's own directory, with forward slashes";
    case Named::own_through_symbolic_link:
      return "a symbolic link to the running kerv's own directory";
    case Named::own_through_junction:
      return "a junction to the running kerv's own directory";
    case Named::hard_link_elsewhere:
      return "a hard link to <tmp>/running/kerv.exe, a copy that runs";
  }
  return {};
}

// Joins the parts as build() does for `copy_in`, with "<tmp>" for the scratch directory, so the
// two must change together. Rendering comes last, so that the separator is escaped along with the
// name.
std::string copy_in_shown(const InstallPathCase& c) {
  const std::string separator = base::path_text(fs::path("a") / "b").substr(1, 1);
  return harness::render("<tmp>" + separator + c.dir_name);
}

std::string install_path_named(std::string_view install_path_shown, std::string_view what) {
  return "installPath " + std::string(install_path_shown) + " (" + std::string(what) + ")";
}

// Shows the same FORWARDED that the case runs, so the message cannot drift from the run:
// KERV_ID="install-path-case" kerv ["whoami"].
std::string pending_built(std::string_view named) {
  return std::string(named) + ", another file than the running kerv.exe by the same-file rule: " +
         command_text(FORWARDED);
}

// `why` has to be a clause that reads on into ", so no handoff is pending", as NO_KERV_THERE does.
std::string not_pending_failure(std::string_view named, std::string_view why,
                                std::string_view outcome) {
  return std::string(named) + ": " + std::string(why) +
         ", so no handoff is pending and kerv [\"list\"] must exit 0 without the trampoline "
         "marker; it gave " +
         std::string(outcome);
}

std::vector<harness::Entry> install_path_entries() {
  return entries_of<InstallPathCase, &run_install_path_case>(install_path_cases());
}

}  // namespace contract
