// Install paths of every form. A copy of the kerv under check in a directory whose name a shell or
// the Windows command line would take apart: the trampoline reaches it there, with the same
// fidelity as anywhere. And every same-file case of the handoff library that can stand as an
// install folder beside a running copy: the copy runs where the case's second path names it, the
// manifest names the folder of its first, and whatever the same-file rule says of the two kerv.exe
// decides whether a handoff is pending. The tool must do what it says, forwarding faithfully where
// one is and passing straight through where none is.

#include "contract/install_path_cases.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "contract/case_text.h"
#include "contract/families.h"
#include "contract/forwarded_run.h"
#include "contract/library_cases.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract::install_path {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FAMILY = "contract::install_path::";
constexpr std::string_view KERV = "kerv.exe";

std::vector<CopyCase> make_copy_cases() {
  std::vector<CopyCase> cases{
      {.name = "contract::install_path::spaces", .dir_name = "with spaces"},
      {.name = "contract::install_path::non_ascii_letters",
       .dir_name = "\xC3\xBCn\xC3\xAF \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 "
                   "\xE6\xBC\xA2\xE5\xAD\x97"},
      {.name = "contract::install_path::single_quote", .dir_name = "it's"},
      {.name = "contract::install_path::dollar_and_semicolon", .dir_name = "cost$HOME;x"},
      {.name = "contract::install_path::ampersand_and_percent", .dir_name = "R&D 100%"},
      {.name = "contract::install_path::caret_and_bang", .dir_name = "caret^bang!"},
      {.name = "contract::install_path::parentheses", .dir_name = "Program Files (x86)"},
  };
  for (CopyCase& own : platform_copy_cases()) cases.push_back(std::move(own));
  return cases;
}

// One case: a copy in a named folder, or a same-file case built as an install folder.
struct Case {
  std::string name;
  std::string dir_name{};                            // a copy's folder under <tmp>
  const library::SameFileCase* same_file = nullptr;  // or the same-file case it builds
  std::string folder{};                              // that case's first path less kerv.exe
  std::source_location where = std::source_location::current();
};

// The first path of a same-file case less its separator and kerv.exe, when the case stands as an
// install folder: both paths in its scratch directory, both ending in kerv.exe, the second the
// running copy's.
std::optional<std::string> install_folder(const library::SameFileCase& c) {
  if (!library::uses_scratch(c.a) || !library::uses_scratch(c.b)) return std::nullopt;
  for (const std::string* path : {&c.a, &c.b}) {
    const std::size_t name_at = path->size() - std::min(path->size(), KERV.size());
    if (!path->ends_with(KERV) || name_at == 0 ||
        ((*path)[name_at - 1] != '/' && (*path)[name_at - 1] != '\\')) {
      return std::nullopt;
    }
  }
  return c.a.substr(0, c.a.size() - KERV.size() - 1);
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const CopyCase& c : copy_cases()) {
    cases.push_back({.name = c.name, .dir_name = c.dir_name, .where = c.where});
  }
  for (const library::SameFileCase& c : library::same_file_cases()) {
    if (const auto folder = install_folder(c)) {
      cases.push_back({.name = std::string(FAMILY) + c.name.substr(c.name.rfind("::") + 2),
                       .same_file = &c,
                       .folder = *folder,
                       .where = c.where});
    }
  }
  return cases;
}

std::string beside(const library::SameFileCase& c) {
  return "beside <running copy>: " + std::string(c.rule);
}

// What the kerv under check forwards with wherever a handoff is pending.
const ToolRun FORWARDED{.args = {"whoami"}, .env = {{"KERV_ID", "install-path-case"}}};

// The install folder of a case, made as the case names it, and the kerv.exe that runs.
struct Built {
  std::string install_path;  // as the manifest writes it
  fs::path running;
  std::string what;  // what the folder is, for the message
};

void copy_kerv(const fs::path& file) { support::copy_cli_to(file.parent_path()); }

Built build(const Case& c, const fs::path& scratch, Symbols& symbols) {
  if (c.same_file == nullptr) {
    const std::string separator = base::path_text(fs::path("a") / "b").substr(1, 1);
    const auto dir = base::path_from_text(base::path_text(scratch) + separator + c.dir_name);
    if (!dir) harness::fail("the directory's name is no name of this system");
    std::error_code error;
    fs::create_directories(*dir, error);
    harness::unwrap(error);
    support::copy_cli_to(*dir);
    return {base::path_text(*dir), support::kerv_exe_path(), std::string(COPY_THERE)};
  }
  library::arrange_scratch(scratch, c.same_file->arrange, &copy_kerv);
  // The scratch's other forms, named so that a message reads the same on every run.
  for (const auto& [form, symbol] :
       {std::pair{"{DIR}", "<TMP>"}, std::pair{"{rel}", "<tmp relative>"}}) {
    const std::string text = library::with_scratch(form, scratch);
    const auto path = base::path_from_text(text);
    if (path && text != base::path_text(scratch)) symbols.name(*path, symbol);
  }
  const auto running = base::path_from_text(library::with_scratch(c.same_file->b, scratch));
  if (!running) harness::fail("the running copy's path is no path of this system");
  symbols.name(*running, "<running copy>");
  return {library::with_scratch(c.folder, scratch), *running, beside(*c.same_file)};
}

void run_case(const Case& c) {
  const support::FixtureHome home = support::setup_home(std::nullopt);
  const support::TempDir scratch = support::TempDir::create_or_fail();
  Symbols symbols;
  symbols.name(home.path(), "<home>");
  symbols.name(scratch.path(), "<tmp>");
  const Built built = build(c, scratch.path(), symbols);
  const auto install_dir = base::path_from_text(built.install_path);
  if (!install_dir) harness::fail("the install path is no path of this system");
  support::write_file_or_fail(support::manifest_file(home.path()),
                              support::manifest_pointing_to(*install_dir));
  const std::string named =
      install_path_named(symbols.apply(harness::render(built.install_path)), built.what);

  const fs::path target = *install_dir / "kerv.exe";
  std::error_code error;
  // The data model's install path is absolute: a relative one names no folder.
  const bool absolute = handoff::is_absolute_path(built.install_path, handoff::NATIVE_PATH_SYNTAX);
  const bool holds_kerv = absolute && fs::is_regular_file(target, error);
  if (holds_kerv && !handoff::is_same_file(target, built.running)) {
    require_forwarded_like_direct(home.path(), built.running, target, FORWARDED, symbols,
                                  pending_built(named));
    return;
  }
  const support::CliOutcome outcome = support::run_or_fail(
      command_in(home.path(), built.running).arg("list"), "failed to run kerv list");
  const std::string_view why = !absolute     ? NOT_ABSOLUTE
                               : !holds_kerv ? NO_KERV_THERE
                                             : KERV_IS_THE_RUNNING_ONE;
  harness::assert_msg(outcome.code == 0 && !base::contains(outcome.err, TRAMPOLINE_MARKER),
                      not_pending_failure(named, why, described(outcome, symbols)), c.where);
}

}  // namespace

const std::vector<CopyCase>& copy_cases() {
  static const std::vector<CopyCase> cases = make_copy_cases();
  return cases;
}

const CopyCase& copy_case(std::string_view name) {
  return case_named(copy_cases(), "install_path", name);
}

std::string copy_shown(const CopyCase& c) {
  const std::string separator = base::path_text(fs::path("a") / "b").substr(1, 1);
  return harness::render("<tmp>" + separator + c.dir_name);
}

std::string beside_running_copy(std::string_view name) {
  return beside(case_named(library::same_file_cases(), "same_file", name));
}

std::string folder_shown(std::string_view name) {
  const library::SameFileCase& c = case_named(library::same_file_cases(), "same_file", name);
  const auto folder = install_folder(c);
  if (!folder) throw std::logic_error("no install folder in same-file case " + std::string(name));
  std::string text = *folder;
  for (const auto& [form, symbol] :
       {std::pair{"{dir/}", "<tmp>"}, std::pair{"{DIR}", "<TMP>"},
        std::pair{"{rel}", "<tmp relative>"}, std::pair{"{dir}", "<tmp>"}}) {
    text = replaced_all(std::move(text), form, symbol);
  }
  return harness::render(text);
}

std::vector<std::string> same_file_folder_cases(bool same) {
  std::vector<std::string> names;
  for (const library::SameFileCase& c : library::same_file_cases()) {
    const auto folder = install_folder(c);
    if (folder && c.expected == same && !folder->starts_with("{rel}")) {
      names.push_back(c.name.substr(c.name.rfind("::") + 2));
    }
  }
  return names;
}

std::string install_path_named(std::string_view install_path_shown, std::string_view what) {
  return "installPath " + std::string(install_path_shown) + " (" + std::string(what) + ")";
}

std::string pending_built(std::string_view named) {
  return std::string(named) + ", another file than the running kerv.exe by the same-file rule: " +
         command_text(FORWARDED);
}

std::string not_pending_failure(std::string_view named, std::string_view why,
                                std::string_view outcome) {
  return std::string(named) + ": " + std::string(why) +
         ", so no handoff is pending and kerv [\"list\"] must exit 0 without the trampoline "
         "marker; it gave " +
         std::string(outcome);
}

std::vector<harness::Entry> entries() {
  static const std::vector<Case> cases = all_cases();
  return entries_of<Case, &run_case>(cases);
}

}  // namespace contract::install_path
