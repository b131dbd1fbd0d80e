// The manifest rule as the tool applies it. Every manifest text of the handoff library's tables is
// a case here too, beside the manifests that only the tool reads: each folder a case's text names
// is made in its home, holding a copy of kerv.exe (but those named "empty..."), and the text names
// it there. For each case the tool must hand its run over exactly when the handoff library's rule,
// run here as the oracle, yields a folder that holds a kerv.exe other than the one under check, and
// then to that folder's copy; otherwise it runs the command itself. Each case runs every way the
// table of ways holds for it: its own command, the same with the guard where a handoff is pending
// (which must then stop it), and the handoff child's and the wrapper's polls, which must defer
// exactly when one is pending.

#include "contract/manifest_cases.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "contract/case_text.h"
#include "contract/families.h"
#include "contract/forwarded_run.h"
#include "contract/library_cases.h"
#include "contract/manifest_text.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"
#include "harness/case_random.h"
#include "harness/check.h"
#include "harness/shrink.h"
#include "support/fixtures.h"

namespace contract::manifest {

namespace {

namespace fs = std::filesystem;
using library::ExtractCase;
using library::JsonCase;

constexpr std::string_view FAMILY = "contract::manifest::";
constexpr std::string_view HOME_SYMBOL = "<home>";
constexpr std::string_view BUBBLE = "HANDOFF_BUBBLE:manifest-case";
constexpr std::string_view DEFER = "HANDOFF_DEFER:manifest-case";
constexpr std::string_view FORWARD_FAILURES[] = {"trampoline exec failed",
                                                 "trampoline spawn failed"};
// What a crashed program or its runtime leaves on standard error.
constexpr std::string_view CRASH_SIGNS[] = {"terminate called", "Segmentation fault",
                                            "stack overflow", "Unhandled exception",
                                            "abnormal program termination"};

// What kerv reads of a manifest at most. A bound on outside input, which the contract leaves to
// the tool: a larger manifest gives no handoff, whatever it names.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} << 20;
// Stand-ins in a case's text for what is too long to show: runs of spaces, twice kerv's bound and
// more than a reader's buffer of its own holds but within the bound, and arrays nested deeper than
// the stack of a reader that recurses once per level holds.
struct Padding {
  std::string_view shown;
  std::size_t bytes;
};
constexpr Padding BEYOND_THE_BOUND{"<8 MiB of spaces>", std::size_t{8} << 20};
constexpr Padding WITHIN_THE_BOUND{"<1 MiB of spaces>", std::size_t{1} << 20};
constexpr Padding PADDINGS[] = {BEYOND_THE_BOUND, WITHIN_THE_BOUND};
constexpr std::string_view NESTED = "<100000 nested arrays>";
constexpr std::size_t NESTING = 100'000;
static_assert(BEYOND_THE_BOUND.bytes > MAX_MANIFEST_BYTES &&
              WITHIN_THE_BOUND.bytes < MAX_MANIFEST_BYTES && 2 * NESTING < MAX_MANIFEST_BYTES);

// Each run ends well within this, or the case fails with what it printed until then.
constexpr std::chrono::seconds RUN_LIMIT{20};

// What stands in the manifest's place.
enum class Form {
  text,        // a file holding the text
  folder,      // a folder
  unreadable,  // a file holding the text that kerv may not read
};

// The command a case runs kerv with, itself and under the guard.
enum class Command { list, whoami };

// One shape of the manifest.
struct Case {
  std::string name;      // in the family, without its prefix
  std::string manifest;  // its absolute paths are folders of the home (manifest_text.h)
  std::string_view rule;
  Form form = Form::text;
  Command command = Command::list;
  std::source_location where = std::source_location::current();
};

// The manifests that only the tool reads.
std::vector<Case> tool_cases() {
  const std::string naming_x = R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})";
  return {
      {"manifest_is_a_folder", "", "a folder is no manifest", Form::folder},
      {"manifest_unreadable", naming_x, "a manifest that cannot be read names nothing",
       Form::unreadable},
      {"manifest_of_eight_mebibytes", naming_x + std::string(BEYOND_THE_BOUND.shown),
       "kerv reads no manifest over 4 MiB, whatever it names"},
      {"manifest_of_one_mebibyte",
       R"({"version":2,)" + std::string(WITHIN_THE_BOUND.shown) +
           R"("plugins":{"qel@mirvox":[{"installPath":"/x"}]}})",
       "standard JSON of any size within kerv's bound: the first record's installPath"},
      {"manifest_nested_deep",
       R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/x"}]},"deep":)" +
           std::string(NESTED) + "}",
       "standard JSON however deep it nests: the first record's installPath", Form::text,
       Command::whoami},
  };
}

// The tool's own first, whose large and deep manifests cost the most to run, then the library's
// texts, in its tables' order.
std::vector<Case> all_cases() {
  std::vector<Case> cases = tool_cases();
  const auto suffix = [](std::string_view name) {
    return std::string(name.substr(name.rfind("::") + 2));
  };
  for (const ExtractCase& c : library::extract_cases()) {
    cases.push_back({suffix(c.name), c.manifest, c.rule, Form::text, Command::list, c.where});
  }
  for (const JsonCase& c : library::json_cases()) {
    cases.push_back({suffix(c.name), c.text, c.rule, Form::text, Command::list, c.where});
  }
  return cases;
}

// --- What a run must show -----------------------------------------------------------------------

struct Wanted {
  std::string_view head;  // with "{folder}" for the pending folder
  bool forwards = false;  // the marker naming no other folder of the case, no failure to forward
  std::vector<std::int32_t> exits{};  // the exit codes it may end with; none: its command's
  std::optional<std::int32_t> barred{};
  std::string_view barred_as{};
  std::string_view on_stdout{};
  std::string_view on_stderr{};
  std::vector<std::string_view> not_on_stderr{};
};

enum class Runs { always, when_pending, when_a_path };

// One way of running kerv over a case.
struct Way {
  std::string_view prefix;  // of its checks' names, before the case's
  std::string_view shown;   // "{command}" for the case's own
  std::vector<std::string_view> args;
  std::vector<std::pair<std::string_view, std::string_view>> env{};
  bool listener = false;  // a listener LISTENER registered in the home
  // Which cases it runs: those of its command, or every one with a handoff pending, or every one
  // whose rule yields an install path, whether a handoff is pending there or not.
  std::optional<Command> command{};
  Runs runs = Runs::always;
  bool pulses = false;  // waits out its pulse where it does not defer
  Wanted pending;
  Wanted otherwise{};
  std::vector<std::int32_t> exits{};  // of its command, where it is one
};

const std::vector<Way>& ways() {
  static const std::vector<Way> table{
      {.prefix = "",
       .shown = "kerv list",
       .args = {"list"},
       .command = Command::list,
       .pending = {.head = "a handoff to {folder}", .forwards = true},
       .otherwise = {.head = "no handoff", .not_on_stderr = {"HANDOFF:"}},
       .exits = {0}},
      {.prefix = "",
       .shown = "kerv whoami",
       .args = {"whoami"},
       .command = Command::whoami,
       .pending = {.head = "a handoff to {folder}", .forwards = true},
       .otherwise = {.head = "no handoff", .not_on_stderr = {"HANDOFF:"}},
       .exits = {0, 1}},
      // Every command is forwarded but that of a run that was forwarded already.
      {.prefix = "guarded_",
       .shown = "QEL_TRAMPOLINE_GUARD=1 kerv {command}",
       .args = {"{command}"},
       .env = {{"QEL_TRAMPOLINE_GUARD", "1"}},
       .runs = Runs::when_pending,
       .pending = {.head = "a handoff pending for {folder}, held back by the guard",
                   .not_on_stderr = {"trampoline"}}},
      {.prefix = "handoff_child_",
       .shown = "KERV_HANDOFF_CHILD=1 QEL_TRAMPOLINE_GUARD=1 kerv poll manifest-case listen "
                "--once --pulse-interval 1, the listener registered",
       .args = {"poll", LISTENER, "listen", "--once", "--pulse-interval", "1"},
       .env = {{"KERV_HANDOFF_CHILD", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}},
       .listener = true,
       .runs = Runs::when_a_path,
       .pulses = true,
       .pending = {.head = "a handoff pending for {folder}, deferred to the chain root",
                   .exits = {42},
                   .on_stderr = BUBBLE},
       .otherwise = {.head = "no handoff",
                     .barred = 42,
                     .barred_as = "the deferral's",
                     .not_on_stderr = {BUBBLE}}},
      {.prefix = "wrapper_",
       .shown = "KERV_UNDER_WRAPPER=1 QEL_TRAMPOLINE_GUARD=1 kerv poll manifest-case listen "
                "--once --psyche --pulse-interval 1",
       .args = {"poll", LISTENER, "listen", "--once", "--psyche", "--pulse-interval", "1"},
       .env = {{"KERV_UNDER_WRAPPER", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}},
       .runs = Runs::when_a_path,
       .pulses = true,
       .pending = {.head = "a handoff pending for {folder}, deferred to the wrapper",
                   .exits = {2},
                   .on_stderr = DEFER},
       .otherwise = {.head = "no handoff",
                     .exits = {0},
                     .on_stdout = "PULSE_TRIGGER",
                     .not_on_stderr = {"HANDOFF_DEFER:"}}},
  };
  return table;
}

const Way& way_of(Command command) {
  for (const Way& way : ways()) {
    if (way.command == command) return way;
  }
  harness::fail("no way runs the command");
}

std::string_view command_name(Command command) { return way_of(command).args.front(); }

// --- A case's text and folders
// --------------------------------------------------------------------

// Its text with what stands for long runs of it filled in, as the file holds it.
std::string expanded(const std::string& text) {
  std::string out = text;
  for (const Padding& padding : PADDINGS) {
    out = replaced_all(std::move(out), padding.shown, std::string(padding.bytes, ' '));
  }
  return replaced_all(std::move(out), NESTED,
                      std::string(NESTING, '[') + std::string(NESTING, ']'));
}

// Its text's size once filled in.
std::size_t expanded_size(const std::string& text) {
  std::size_t size = text.size();
  const auto add = [&text, &size](std::string_view shown, std::size_t bytes) {
    for (std::size_t at = text.find(shown); at != std::string::npos;
         at = text.find(shown, at + 1)) {
      size += bytes - shown.size();
    }
  };
  for (const Padding& padding : PADDINGS) add(padding.shown, padding.bytes);
  add(NESTED, 2 * NESTING);
  return size;
}

// Its text with the nesting and the spaces kept small, which the rule reads alike.
std::string compact(const std::string& text) {
  std::string out = replaced_all(text, NESTED, "[]");
  for (const Padding& padding : PADDINGS) out = replaced_all(std::move(out), padding.shown, " ");
  return out;
}

// The folder the library's rule hands over to in `text` (rooted at `home`, its JSON form
// `home_json`), given which folders the case made; nothing when it yields none holding a copy.
// Whether the yielded folder holds another kerv.exe is asked of the file system when `built`.
// The install path that the library's rule takes from `text`, if any.
std::optional<std::string> install_path_of(const std::string& text) {
  const handoff::Json document = handoff::parse_manifest(text);
  if (document.is_discarded()) return std::nullopt;
  const auto install_text = handoff::extract_install_path(document);
  return install_text ? std::optional<std::string>(*install_text) : std::nullopt;
}

std::optional<std::string> rule_yields(const std::string& text, const std::string& home,
                                       const std::vector<NamedFolder>& folders, bool built) {
  const auto install_text = install_path_of(text);
  // A relative path would name a folder by the current directory, an empty one none: the data
  // model's install path is absolute.
  if (!install_text || !handoff::is_absolute_path(*install_text, handoff::NATIVE_PATH_SYNTAX) ||
      !install_text->starts_with(home)) {
    return std::nullopt;
  }
  const std::string named(install_text->substr(home.size()));
  const auto folder = std::find_if(folders.begin(), folders.end(),
                                   [&named](const NamedFolder& f) { return f.path == named; });
  if (!built) {
    if (folder == folders.end() || !folder->holds_copy) return std::nullopt;
    return named;
  }
  const auto install_dir = base::path_from_text(*install_text);
  if (!install_dir) return std::nullopt;
  std::error_code error;
  const fs::path target = *install_dir / "kerv.exe";
  if (!fs::is_regular_file(target, error) ||
      handoff::is_same_file(target, support::kerv_exe_path())) {
    return std::nullopt;
  }
  if (folder == folders.end()) {
    harness::fail("the rule yields " + harness::render(*install_text) +
                  ", which is no folder that the case made");
  }
  return named;
}

// --- One check: a case run one way --------------------------------------------------------------

struct ToolCase {
  const Case* c;
  const Way* way;
  std::string name;
  std::vector<NamedFolder> folders;
  // What the library's rule says of the case where it is listed, in a home that stands in for
  // its own: the folder whose copy a run must hand over to.
  std::optional<std::string> pending;
  std::source_location where;
};

std::string shown_folder(std::string_view path) {
  return std::string(HOME_SYMBOL) + std::string(path);
}

std::string joined(const std::vector<std::string>& parts, std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? last : ", ";
    text += parts[i];
  }
  return text;
}

// The text with what does not read as text told by its code: "<U+0001>", "<U+FEFF>", "<0xFF>".
std::string readable(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  while (!text.empty()) {
    const base::Utf8Sequence next = base::next_utf8(text);
    if (!next.valid) {
      const auto byte = static_cast<unsigned char>(text.front());
      out += std::string("<0x") + HEX[byte >> 4] + HEX[byte & 15] + ">";
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = next.code_point;
    if (c < 0x20 || c == 0x7F || c == 0xFEFF) {
      out += "<U+";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 15];
      out += ">";
    } else {
      out += text.substr(0, next.length);
    }
    text.remove_prefix(next.length);
  }
  return out;
}

std::string shown_manifest(const Case& c) {
  switch (c.form) {
    case Form::folder:
      return "a folder in the manifest's place";
    case Form::unreadable:
      return "the manifest " + readable(rooted(c.manifest, HOME_SYMBOL)) +
             ", which kerv may not read";
    case Form::text:
      break;
  }
  return c.manifest.empty() ? "an empty manifest file"
                            : "the manifest " + readable(rooted(c.manifest, HOME_SYMBOL));
}

// Which of the case's folders hold a copy, as the message says it.
std::string shown_folders(const ToolCase& t) {
  std::vector<std::string> copies;
  std::vector<std::string> empty;
  for (const NamedFolder& folder : t.folders) {
    (folder.holds_copy ? copies : empty).push_back(readable(shown_folder(folder.path)));
  }
  std::vector<std::string> parts;
  if (!copies.empty()) {
    parts.push_back(joined(copies, " and ") + (copies.size() == 1 ? " holds a copy of kerv.exe"
                                                                  : " hold copies of kerv.exe"));
  }
  if (!empty.empty()) {
    parts.push_back(joined(empty, " and ") +
                    (empty.size() == 1 ? " holds no kerv.exe" : " hold no kerv.exe"));
  }
  return joined(parts, "; ");
}

std::string setting_of(const ToolCase& t) {
  const std::string folders = shown_folders(t);
  return std::string(t.c->rule) + ". Built: " + shown_manifest(*t.c) +
         (folders.empty() ? "" : " (" + folders + ")") + ". Ran: " +
         replaced_all(std::string(t.way->shown), "{command}", command_name(t.c->command)) + ".";
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string exits_text(const std::vector<std::int32_t>& codes) {
  std::vector<std::string> each;
  each.reserve(codes.size());
  for (const std::int32_t code : codes) each.push_back(std::to_string(code));
  return "exit " + joined(each, " or ");
}

const Wanted& wanted_of(const ToolCase& t, bool pending) {
  return pending ? t.way->pending : t.way->otherwise;
}

const std::vector<std::int32_t>& exits_of(const ToolCase& t, const Wanted& wanted) {
  return wanted.exits.empty() ? way_of(t.c->command).exits : wanted.exits;
}

// What the run wants, as the message says it after "Wanted: ".
std::string said(const ToolCase& t, const std::optional<std::string>& pending) {
  const Wanted& wanted = wanted_of(t, pending.has_value());
  std::vector<std::string> parts;
  if (wanted.forwards) {
    parts.push_back(quoted(TRAMPOLINE_MARKER) + " on stderr naming no other folder of the case");
    parts.push_back("no failure to forward");
  }
  if (wanted.barred) {
    parts.push_back("an exit other than " + std::to_string(*wanted.barred));
  } else {
    parts.push_back(exits_text(exits_of(t, wanted)));
  }
  if (!wanted.on_stdout.empty()) parts.push_back(quoted(wanted.on_stdout) + " on stdout");
  if (!wanted.on_stderr.empty()) parts.push_back(quoted(wanted.on_stderr) + " on stderr");
  for (const std::string_view text : wanted.not_on_stderr) {
    parts.push_back("no " + quoted(text) + " on stderr");
  }
  const std::string head = replaced_all(std::string(wanted.head), "{folder}",
                                        pending ? readable(shown_folder(*pending)) : "");
  return head + ": " + joined(parts, " and ");
}

// --- Building and running a case
// ------------------------------------------------------------------

// A case as built: its home with the manifest and the folders it names, and the folder whose copy
// the oracle says the run must hand over to.
struct Built {
  support::FixtureHome home;
  Symbols symbols{};
  std::optional<std::string> pending{};
  std::optional<UnreadableFile> unreadable{};  // released before the home
};

Built build(const ToolCase& t) {
  Built built{.home = support::setup_home(std::nullopt)};
  const fs::path& home = built.home.path();
  const std::string home_text = base::path_text(home);
  built.symbols.name(home, std::string(HOME_SYMBOL));
  std::error_code error;
  for (const NamedFolder& folder : t.folders) {
    const auto dir = base::path_from_text(home_text + folder.path);
    if (!dir) harness::fail("the case cannot be built: " + folder.path + " is no path here");
    fs::create_directories(*dir, error);
    harness::unwrap(error);
    if (folder.holds_copy) support::copy_cli_to(*dir);
  }
  const std::string text = rooted(t.c->manifest, support::json_path_text(home));

  const fs::path manifest = support::manifest_file(home);
  switch (t.c->form) {
    case Form::folder:
      fs::create_directories(manifest, error);
      harness::unwrap(error);
      return built;
    case Form::unreadable:
      support::write_file_or_fail(manifest, text);
      built.unreadable = UnreadableFile::make(manifest, error);
      harness::unwrap(error);
      if (std::ifstream(manifest, std::ios::binary).is_open()) {
        harness::fail(
            "the case is not built: this program still reads the manifest that it made "
            "unreadable");
      }
      return built;
    case Form::text:
      break;
  }
  const std::string file_text = expanded(text);
  support::write_file_or_fail(manifest, file_text);
  // kerv's own bound on what it reads, not the rule, settles a larger one.
  if (file_text.size() <= MAX_MANIFEST_BYTES) {
    built.pending = rule_yields(file_text, home_text, t.folders, true);
  }
  if (built.pending != t.pending) {
    harness::fail(
        setting_of(t) + " The case is not what it was listed as: the rule yields " +
        (built.pending ? "a handoff to " + readable(shown_folder(*built.pending))
                       : std::string("no handoff")) +
        " here, where it was listed with " +
        (t.pending ? "a handoff to " + readable(shown_folder(*t.pending)) : std::string("none")) +
        ".");
  }
  return built;
}

std::optional<std::string> crash_sign(const support::CliOutcome& outcome) {
  for (const std::string_view sign : CRASH_SIGNS) {
    if (base::contains(outcome.err, sign)) return "stderr holds " + quoted(sign);
  }
  return std::nullopt;
}

// A path text as compared here: where '\' separates too, with '/' for it.
std::string compared(std::string text) {
  if (handoff::NATIVE_PATH_SYNTAX == handoff::PathSyntax::windows) {
    text = replaced_all(std::move(text), "\\", "/");
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether the marker's line names `folder` (as shown): followed by its kerv.exe, or ending the
// line.
bool names_folder(const std::string& line, const std::string& folder) {
  const std::string text = compared(line);
  const std::string wanted = compared(folder);
  for (std::size_t at = text.find(wanted); at != std::string::npos;
       at = text.find(wanted, at + 1)) {
    const std::string_view rest = std::string_view(text).substr(at + wanted.size());
    if (rest.empty() || rest.starts_with("/kerv.exe")) return true;
  }
  return false;
}

// The line of standard error that holds the marker, with the case's symbols applied.
std::string marker_line(const std::string& err) {
  const std::size_t at = err.find(TRAMPOLINE_MARKER);
  if (at == std::string::npos) return {};
  const std::size_t start = err.rfind('\n', at);
  const std::size_t end = err.find('\n', at);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  return err.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The first thing the run lacks of what it must show.
std::optional<std::string> unmet(const ToolCase& t, const Built& built,
                                 const support::CliOutcome& o) {
  const Wanted& wanted = wanted_of(t, built.pending.has_value());
  if (wanted.forwards) {
    if (!base::contains(o.err, TRAMPOLINE_MARKER)) {
      return "no " + quoted(TRAMPOLINE_MARKER) + " on stderr";
    }
    const std::string line = marker_line(built.symbols.apply(o.err));
    for (const NamedFolder& folder : t.folders) {
      const std::string shown = shown_folder(folder.path);
      if (folder.path != *built.pending && names_folder(line, shown)) {
        return "the marker names " + readable(shown) + ", not " +
               readable(shown_folder(*built.pending));
      }
    }
    for (const std::string_view failure : FORWARD_FAILURES) {
      if (base::contains(o.err, failure)) return "stderr holds " + quoted(failure);
    }
  }
  if (wanted.barred) {
    if (o.code == *wanted.barred) {
      return "exit " + std::to_string(o.code) + " is " + std::string(wanted.barred_as);
    }
  } else if (const auto& codes = exits_of(t, wanted);
             std::find(codes.begin(), codes.end(), o.code) == codes.end()) {
    return "exit " + std::to_string(o.code) + " is not " + exits_text(codes).substr(5);
  }
  if (!wanted.on_stdout.empty() && !base::contains(o.out, wanted.on_stdout)) {
    return "no " + quoted(wanted.on_stdout) + " on stdout";
  }
  if (!wanted.on_stderr.empty() && !base::contains(o.err, wanted.on_stderr)) {
    return "no " + quoted(wanted.on_stderr) + " on stderr";
  }
  for (const std::string_view text : wanted.not_on_stderr) {
    if (base::contains(o.err, text)) return "stderr holds " + quoted(text);
  }
  return crash_sign(o);
}

std::string failed_to_run(const ToolCase& t) {
  return "failed to run " +
         replaced_all(std::string(t.way->shown), "{command}", command_name(t.c->command));
}

// The one body: build the case, run it the way its entry says, judge the run by the oracle.
void run_case(const ToolCase& t) {
  const Built built = build(t);
  if (t.way->listener) support::seed_listener(built.home.path(), LISTENER);
  support::CliCommand command = support::kerv_command(built.home.path());
  // In the home, where a relative install path taken against the current folder finds a folder
  // of the case.
  command.directory(built.home.path());
  for (const std::string_view arg : t.way->args) {
    command.arg(arg == "{command}" ? std::string(command_name(t.c->command)) : std::string(arg));
  }
  for (const auto& [name, value] : t.way->env) command.env(std::string(name), std::string(value));
  command.timeout(RUN_LIMIT);
  const support::CliOutcome outcome = support::run_or_fail(std::move(command), failed_to_run(t));
  if (const auto missing = unmet(t, built, outcome)) {
    // At the case's row: the body is the same for every case.
    harness::fail(setting_of(t) + " Got: " + described(outcome, built.symbols) +
                      ". Wanted: " + said(t, built.pending) + "; " + *missing + ".",
                  t.where);
  }
}

// Why a case cannot be built on this system, or nothing.
std::optional<std::string> unavailable(const Case& c, const std::vector<NamedFolder>& folders) {
  if (c.form == Form::unreadable) {
    if (const auto why = unreadable_manifest_unavailable()) return std::string(*why);
  }
  for (const NamedFolder& folder : folders) {
    if (auto why = folder_unavailable(folder.path)) return why;
  }
  return std::nullopt;
}

// Every case with each way it runs, and why those that cannot be built here are not, built once.
struct Tables {
  std::vector<Case> cases = all_cases();
  std::vector<ToolCase> runs;
  std::vector<std::pair<std::string, std::string>> ignored;  // name, reason
  Tables() {
    const std::string home(STAND_IN_HOME);
    const std::string home_json = support::json_path_text(fs::path(home));
    for (const Case& c : cases) {
      std::vector<NamedFolder> folders = named_folders(c.manifest);
      std::optional<std::string> pending;
      bool yields_a_path = false;
      if (c.form == Form::text && expanded_size(c.manifest) <= MAX_MANIFEST_BYTES) {
        const std::string small = rooted(compact(c.manifest), home_json);
        pending = rule_yields(small, home, folders, false);
        yields_a_path = install_path_of(small).has_value();
      }
      const std::optional<std::string> why = unavailable(c, folders);
      for (const Way& way : ways()) {
        if (way.command && way.command != c.command) continue;
        if (way.runs == Runs::when_pending && !pending) continue;
        if (way.runs == Runs::when_a_path && !yields_a_path) continue;
        std::string name = std::string(FAMILY) + std::string(way.prefix) + c.name;
        if (why) ignored.emplace_back(name, *why);
        runs.push_back({&c, &way, std::move(name), folders, pending, c.where});
      }
    }
    // The runs that wait out a pulse start first, so that the others run while they wait.
    std::stable_partition(runs.begin(), runs.end(),
                          [](const ToolCase& t) { return !t.pending && t.way->pulses; });
  }
};

const Tables& tables() {
  static const Tables made;
  return made;
}

const ToolCase* find(std::string_view name) {
  for (const ToolCase& t : tables().runs) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// --- Generated manifests -------------------------------------------------------------------------

// A manifest drawn from the valid one by seeded changes, kept as the pieces it is written from so
// that a failing one shrinks piece by piece: the plugin's records (each with the install path the
// rule takes from it as the first record, if any), how its key is written, other plugins and other
// top-level members, the white space between tokens, and bytes put in anywhere.
struct Drawn {
  struct Record {
    std::string text;
    std::optional<std::string> path;
  };
  std::vector<Record> records;
  std::string key = R"("qel@mirvox")";
  bool key_is_the_id = true;
  std::vector<std::string> plugins;  // other plugins' members
  std::vector<std::string> members;  // other top-level members; "plugins" stands at `plugins_at`
  std::size_t plugins_at = 0;
  std::size_t key_at = 0;  // where the plugin stands among the other plugins
  std::string space;       // after each '{', '[', ',' and ':' outside strings
  std::optional<std::pair<std::size_t, std::string>> bytes;  // put in at that offset
  std::size_t way = 0;                                       // of the ways a drawn case runs
};

// The ways a drawn case runs one of: its command (list or whoami) and the two polls.
const std::vector<const Way*>& drawn_ways() {
  static const std::vector<const Way*> chosen = [] {
    std::vector<const Way*> made;
    for (const Way& way : ways()) {
      if (way.runs != Runs::when_pending) made.push_back(&way);
    }
    return made;
  }();
  return chosen;
}

std::string json_string(std::string_view value) {
  return nlohmann::json(std::string(value)).dump();
}

// `path` as a JSON string with some of its letters escaped, as \u escapes or '\/'.
std::string escaped_text(harness::CaseRandom& random, std::string_view path) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : path) {
    if (!random.chance(0.4)) {
      out += c;
    } else if (c == '/') {
      out += "\\/";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out +=
          std::string("\\u00") + HEX[byte >> 4] +
          (random.chance(0.5) ? HEX[byte & 15] : static_cast<char>(std::toupper(HEX[byte & 15])));
    }
  }
  return out + "\"";
}

Drawn::Record draw_record(harness::CaseRandom& random, std::size_t& folders) {
  const std::string folder = "/g" + std::to_string(folders++);
  const std::string empty = "/empty-g" + std::to_string(folders++);
  const std::string quoted = json_string(folder);
  switch (random.below(10)) {
    case 0:
    case 1:
      return {R"({"installPath":)" + quoted + "}", folder};
    case 2:
      return {R"({"installPath":)" + json_string(empty) + "}", empty};
    case 3:
      return {R"({"installPath":)" + escaped_text(random, folder) + "}", folder};
    case 4: {
      std::vector<std::string> parts{R"("installPath":)" + quoted, R"("version":"1.8.5")",
                                     R"("scope":"user")"};
      random.shuffle(parts);
      return {"{" + parts[0] + "," + parts[1] + "," + parts[2] + "}", folder};
    }
    case 5:
      return {R"({"installPath":)" + json_string(empty) + R"(,"installPath":)" + quoted + "}",
              folder};
    case 6:
      return {R"({"installPath":)" +
                  random.pick<std::string>(
                      {"null", "42", "true", "[" + quoted + "]", R"({"path":)" + quoted + "}"}) +
                  "}",
              std::nullopt};
    case 7:
      return {R"({"version":)" + quoted + "}", std::nullopt};
    case 8:
      return {random.pick<std::string>({quoted, "7", R"([{"installPath":)" + quoted + "}]"}),
              std::nullopt};
    default:
      return {R"({"InstallPath":)" + quoted + "}", std::nullopt};
  }
}

Drawn draw_manifest(harness::CaseRandom& random) {
  Drawn drawn;
  std::size_t folders = 0;
  for (std::size_t n = random.size_between(1, 3); n > 0; --n) {
    drawn.records.push_back(draw_record(random, folders));
  }
  const std::vector<std::string> near_keys{R"("QEL@mirvox")",    R"("qel@mirvox2")",
                                           R"("qel@mirvo")",     R"("qel@mirvox ")",
                                           R"("my-qel@mirvox")", R"("other@mp")"};
  if (random.chance(0.2)) {
    drawn.key = random.pick(near_keys);
    drawn.key_is_the_id = false;
  } else if (random.chance(0.25)) {
    drawn.key = escaped_text(random, "qel@mirvox");
  }
  for (std::size_t n = random.size_between(0, 2); n > 0; --n) {
    drawn.plugins.push_back(random.pick(near_keys) + R"(:[{"installPath":)" +
                            json_string("/g" + std::to_string(folders++)) + "}]");
  }
  drawn.key_at = random.size_between(0, drawn.plugins.size());
  const std::size_t depth = random.size_between(1, 40);
  const std::vector<std::string> members{
      R"("version":2)", R"("version":"three")",
      R"("deep":)" + std::string(depth, '[') + "{}" + std::string(depth, ']'),
      R"("note":"quote \" backslash \\ solidus \/ tab \t")",
      R"("list":[1,2.5e3,-0,true,false,null,{}])"};
  for (const std::string& member : members) {
    if (random.chance(0.4)) drawn.members.push_back(member);
  }
  random.shuffle(drawn.members);
  drawn.plugins_at = random.size_between(0, drawn.members.size());
  drawn.space = random.chance(0.1) ? random.pick<std::string>({"\f", "\xC2\xA0"})
                                   : random.pick<std::string>({"", "", " ", "\n", "\t", "\r\n  "});
  if (random.chance(0.2)) {
    drawn.bytes.emplace(random.size_between(0, 200),
                        random.pick<std::string>(
                            {std::string(1, '\0'), "\xFF", ",", "}", "\"", "\\", "x", "/", " "}));
  }
  drawn.way = random.below(drawn_ways().size());
  return drawn;
}

// The drawn manifest as its file holds it.
std::string rendered(const Drawn& drawn) {
  std::string records;
  for (const Drawn::Record& record : drawn.records) {
    records += (records.empty() ? "" : ",") + record.text;
  }
  std::vector<std::string> plugins = drawn.plugins;
  plugins.insert(
      plugins.begin() + static_cast<std::ptrdiff_t>(std::min(drawn.key_at, plugins.size())),
      drawn.key + ":[" + records + "]");
  std::string plugins_text;
  for (const std::string& plugin : plugins)
    plugins_text += (plugins_text.empty() ? "" : ",") + plugin;
  std::vector<std::string> members = drawn.members;
  members.insert(
      members.begin() + static_cast<std::ptrdiff_t>(std::min(drawn.plugins_at, members.size())),
      R"("plugins":{)" + plugins_text + "}");
  std::string compact = "{";
  for (std::size_t i = 0; i < members.size(); ++i) compact += (i > 0 ? "," : "") + members[i];
  compact += "}";
  std::string text;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    text += c;
    if (in_string && c == '\\') {
      text += compact[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (!in_string && (c == '{' || c == '[' || c == ',' || c == ':')) text += drawn.space;
  }
  if (drawn.bytes) {
    text.insert(std::min(drawn.bytes->first, text.size()), drawn.bytes->second);
  }
  return text;
}

// What the library's rule must make of the drawn manifest, told by how it was drawn: a path, none,
// a text it refuses; nothing where bytes were put in, which only the library's own verdict judges.
struct Expected {
  bool refused = false;
  std::optional<std::string> path;
};
std::optional<Expected> expected_of(const Drawn& drawn) {
  if (drawn.bytes) return std::nullopt;
  if (drawn.space == "\f" || drawn.space == "\xC2\xA0")
    return Expected{.refused = true, .path = {}};
  if (!drawn.key_is_the_id || drawn.records.empty()) return Expected{};
  return Expected{.path = drawn.records.front().path};
}

std::string shown_expected(const Expected& expected) {
  if (expected.refused) return "a text that is not JSON";
  return expected.path ? "the install path " + harness::render(*expected.path) : "no install path";
}

// Where a drawn case's run on the tool fails, whatever it lacks: the place its shrinking keeps.
const std::source_location& drawn_place() {
  static const std::source_location place = std::source_location::current();
  return place;
}

constexpr std::string_view DRAWN_RULE =
    "a manifest drawn from the valid one by seeded changes (its records, their types and order, "
    "the plugin's key, other plugins and members, nesting, escapes, white space, bytes)";

// The check of a drawn case as a case of the family: its text, folders and the library's verdict
// there, the way it runs. Its ToolCase points into it: it stays where it was made.
struct DrawnCheck {
  Case c;
  ToolCase t;

  DrawnCheck(const Drawn& drawn, std::string_view name)
      : c{std::string(name.substr(name.rfind("::") + 2)), rendered(drawn), DRAWN_RULE, Form::text,
          drawn_ways()[drawn.way]->command.value_or(Command::list)},
        t{&c,
          drawn_ways()[drawn.way],
          std::string(name),
          named_folders(c.manifest),
          std::nullopt,
          drawn_place()} {
    const std::string home(STAND_IN_HOME);
    t.pending = rule_yields(rooted(c.manifest, support::json_path_text(fs::path(home))), home,
                            t.folders, false);
  }
  DrawnCheck(const DrawnCheck&) = delete;
  DrawnCheck& operator=(const DrawnCheck&) = delete;
};

void run_drawn(const Drawn& drawn) {
  const std::string text = rendered(drawn);
  // The library first, against how the case was drawn.
  if (const auto expected = expected_of(drawn)) {
    const handoff::Json document = handoff::parse_manifest(text);
    const Expected got{.refused = document.is_discarded(),
                       .path = document.is_discarded() ? std::nullopt : install_path_of(text)};
    harness::assert_msg(got.refused == expected->refused && got.path == expected->path,
                        "the library read the drawn manifest " + readable(text) + " as " +
                            shown_expected(got) + "; drawn, it is " + shown_expected(*expected));
  }
  const DrawnCheck check(drawn, harness::current_check_name());
  run_case(check.t);
}

// Smaller forms of a drawn manifest: without the bytes put in, without white space, with fewer
// records, plugins or members, with the key written plainly.
bool smaller_drawn(const Drawn& from, const harness::Offer<Drawn>& offer) {
  const auto with = [&from, &offer](auto change) {
    Drawn smaller = from;
    change(smaller);
    return offer(std::move(smaller));
  };
  if (from.bytes && with([](Drawn& d) { d.bytes.reset(); })) return true;
  if (!from.space.empty() && with([](Drawn& d) { d.space.clear(); })) return true;
  for (std::size_t i = 0; i < from.records.size(); ++i) {
    if (with([i](Drawn& d) {
          d.records.erase(d.records.begin() + static_cast<std::ptrdiff_t>(i));
        })) {
      return true;
    }
  }
  for (std::size_t i = 0; i < from.plugins.size(); ++i) {
    if (with([i](Drawn& d) {
          d.plugins.erase(d.plugins.begin() + static_cast<std::ptrdiff_t>(i));
          if (d.key_at > i) --d.key_at;
        })) {
      return true;
    }
  }
  for (std::size_t i = 0; i < from.members.size(); ++i) {
    if (with([i](Drawn& d) {
          d.members.erase(d.members.begin() + static_cast<std::ptrdiff_t>(i));
          if (d.plugins_at > i) --d.plugins_at;
        })) {
      return true;
    }
  }
  if (from.key_is_the_id && from.key != R"("qel@mirvox")" &&
      with([](Drawn& d) { d.key = R"("qel@mirvox")"; })) {
    return true;
  }
  return false;
}

// Each try runs the tool again, and under Wine a start is dear.
constexpr std::size_t DRAWN_SHRINK_TRIES = 40;
constexpr std::size_t DRAWN_COUNT = 12;

const GeneratedCases<Drawn>& drawn_cases() {
  static const GeneratedCases<Drawn> cases({.name = "manifest",
                                            .count = DRAWN_COUNT,
                                            .draw = &draw_manifest,
                                            .run = &run_drawn,
                                            .smaller = &smaller_drawn,
                                            .shrink_tries = DRAWN_SHRINK_TRIES});
  return cases;
}

}  // namespace

std::string case_setting(std::string_view name) {
  const ToolCase* t = find(name);
  return t == nullptr ? std::string() : setting_of(*t);
}

std::string case_failed_to_run(std::string_view name) {
  const ToolCase* t = find(name);
  return t == nullptr ? std::string() : failed_to_run(*t);
}

std::string case_wanted(std::string_view name) {
  const ToolCase* t = find(name);
  return t == nullptr ? std::string() : said(*t, t->pending);
}

std::vector<Listed> cases_run(std::string_view prefix) {
  std::vector<Listed> listed;
  for (const ToolCase& t : tables().runs) {
    const auto& ignored = tables().ignored;
    const bool built = std::none_of(ignored.begin(), ignored.end(),
                                    [&t](const auto& entry) { return entry.first == t.name; });
    if (t.way->prefix == prefix && built) listed.push_back({t.name, t.pending.has_value()});
  }
  return listed;
}

std::vector<std::pair<std::string, std::string>> drawn_failures(std::uint64_t seed,
                                                                PendingOutcome outcome) {
  std::vector<std::pair<std::string, std::string>> failures;
  const GeneratedCases<Drawn>& cases = drawn_cases();
  for (std::size_t index = 0; index < DRAWN_COUNT; ++index) {
    const std::string name(cases.name(index));
    const Drawn drawn = cases.draw(seed, index);
    const std::optional<PendingRun> run = outcome(drawn_ways()[drawn.way]->prefix);
    const auto fails = [&run, &name](const Drawn& candidate) {
      return run.has_value() && DrawnCheck(candidate, name).t.pending.has_value();
    };
    if (!fails(drawn)) continue;
    const auto shrunk = harness::shrink(drawn, &smaller_drawn, fails, DRAWN_SHRINK_TRIES);
    const DrawnCheck smallest(shrunk.smallest, name);
    failures.emplace_back(
        name, setting_of(smallest.t) + " Got: " + run->got +
                  ". Wanted: " + said(smallest.t, smallest.t.pending) + "; " + run->unmet + ".\n" +
                  harness::generated_case_note(name, seed, "--" + std::string(THOROUGH_FLAG),
                                               shrunk.counts));
  }
  return failures;
}

std::vector<harness::Entry> entries() {
  const Tables& t = tables();
  // The drawn cases first: a third of them waits out a pulse.
  std::vector<harness::Entry> made = drawn_cases().entries();
  const std::vector<harness::Entry> written = entries_of<ToolCase, &run_case>(t.runs);
  made.insert(made.end(), written.begin(), written.end());
  for (harness::Entry& entry : made) {
    for (const auto& [name, why] : t.ignored) {
      if (entry.name == name) {
        entry.ignore = true;
        entry.ignore_message = why;
      }
    }
  }
  return made;
}

}  // namespace contract::manifest
