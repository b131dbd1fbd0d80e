// The manifest rule as the tool applies it. For each shape of the manifest the tool must hand its
// run over exactly when the handoff library's rule, run here as the oracle, yields a folder that
// holds a kerv.exe other than the one under check, and then to that folder's copy; otherwise it
// runs the command itself. Every folder a case names is made in its home, most of them holding a
// copy, and each is named by a symbol ("<copy A>") in the case's text and in its messages. Where a
// wrong reading of the manifest would hand over to another copy, the cases are built so that it
// changes whether a handoff happens at all, or names another folder in the marker.

#include "contract/manifest_cases.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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
#include "handoff/handoff.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract {

namespace {
// A namespace of its own: the family's files share a unit in some builds.
namespace manifest {

namespace fs = std::filesystem;

// The folders a case's manifest can name, each made in the case's home when its text names it.
struct Folder {
  std::string_view symbol;
  std::string_view dir_name;
  bool holds_copy;
};
constexpr Folder FOLDERS[] = {
    {"<copy A>", "copy-a", true},
    {"<copy B>", "copy-b", true},
    {"<no copy>", "no-copy", false},
};

constexpr std::string_view LISTENER = "manifest-case";
constexpr std::string_view MARKER = "HANDOFF: trampoline ->";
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
// Stand-ins in a case's text for what is too long to show: twice kerv's bound in spaces, and
// arrays nested deeper than the stack of a reader that recurses once per level holds.
constexpr std::string_view PADDING = "<8 MiB of spaces>";
constexpr std::size_t PADDING_BYTES = std::size_t{8} << 20;
constexpr std::string_view NESTED = "<100000 nested arrays>";
constexpr std::size_t NESTING = 100'000;
static_assert(PADDING_BYTES > MAX_MANIFEST_BYTES && 2 * NESTING < MAX_MANIFEST_BYTES);

// Each run ends well within this, or the case fails with what it printed until then.
constexpr std::chrono::seconds RUN_LIMIT{20};

// What stands in the manifest's place.
enum class Form {
  text,        // a file holding the text
  folder,      // a folder
  unreadable,  // a file holding the text that kerv may not read
};

// One shape of the manifest, run one way.
struct ManifestCase {
  std::string name;
  std::string manifest;  // with the symbols of the folders it names
  std::string_view rule;
  Form form = Form::text;
  std::source_location where = std::source_location::current();
};

// One way of running the tool over a case, and how the message shows it.
struct Run {
  std::string_view shown;
  std::vector<std::string_view> args;
  std::vector<std::pair<std::string_view, std::string_view>> env;
  bool listener = false;  // a listener LISTENER registered in the home
};

const Run LIST{.shown = "kerv list", .args = {"list"}, .env = {}};
const Run WHOAMI{.shown = "kerv whoami", .args = {"whoami"}, .env = {}};
const Run HANDOFF_CHILD_POLL{
    .shown =
        "KERV_HANDOFF_CHILD=1 QEL_TRAMPOLINE_GUARD=1 kerv poll manifest-case listen --once "
        "--pulse-interval 1, the listener registered",
    .args = {"poll", LISTENER, "listen", "--once", "--pulse-interval", "1"},
    .env = {{"KERV_HANDOFF_CHILD", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}},
    .listener = true};
const Run WRAPPER_POLL{
    .shown =
        "KERV_UNDER_WRAPPER=1 QEL_TRAMPOLINE_GUARD=1 kerv poll manifest-case listen --once "
        "--psyche --pulse-interval 1",
    .args = {"poll", LISTENER, "listen", "--once", "--psyche", "--pulse-interval", "1"},
    .env = {{"KERV_UNDER_WRAPPER", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}}};

// A manifest whose qel@mirvox records are `records`.
std::string with_records(std::string_view records) {
  return R"({"version":2,"plugins":{"qel@mirvox":[)" + std::string(records) + "]}}";
}

const std::string NAMING_A = with_records(R"({"installPath":"<copy A>"})");
// The shapes that more than one way of running takes, with the same rule.
const std::string NO_COPY_THEN_B =
    with_records(R"({"installPath":"<no copy>"},{"installPath":"<copy B>"})");
const std::string A_THEN_NO_COPY =
    with_records(R"({"installPath":"<copy A>"},{"installPath":"<no copy>"})");
const std::string PATH_TWICE =
    with_records(R"({"installPath":"<no copy>","installPath":"<copy A>"})");
const std::string PLUGINS_TWICE =
    R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]},"plugins":{"other@mp":[{"installPath":"<copy B>"}]}})";
constexpr std::string_view FIRST_RECORD_ONLY = "the first record's installPath, never a later one";
constexpr std::string_view NO_KERV_FIRST =
    "the first record's folder holds no kerv.exe, and later records are never consulted";
constexpr std::string_view LAST_KEY_KEPT = "a repeated key keeps its last value";
constexpr std::string_view LAST_PLUGINS_KEPT =
    "a repeated key keeps its last value, which has no qel@mirvox";
const std::string UNREADABLE_CASE = "contract::manifest::manifest_unreadable";

std::vector<ManifestCase> list_cases() {
  return {
      {"contract::manifest::first_record_without_kerv_then_a_copy", NO_COPY_THEN_B, NO_KERV_FIRST},
      {"contract::manifest::first_record_without_install_path",
       with_records(R"({"version":"1.8.5"},{"installPath":"<copy B>"})"),
       "the first record has no installPath, and later records are never consulted"},
      {"contract::manifest::first_record_not_an_object",
       with_records(R"("<copy A>",{"installPath":"<copy B>"})"),
       "the first record is no object, and later records are never consulted"},
      {"contract::manifest::later_record_not_an_object",
       with_records(R"({"installPath":"<copy A>"},7)"),
       "the first record counts, whatever the later ones hold"},
      {"contract::manifest::install_path_null",
       with_records(R"({"installPath":null},{"installPath":"<copy B>"})"),
       "an installPath that is no string is none, and later records are never consulted"},
      {"contract::manifest::install_path_number",
       with_records(R"({"installPath":42},{"installPath":"<copy B>"})"),
       "an installPath that is no string is none, and later records are never consulted"},
      {"contract::manifest::install_path_boolean",
       with_records(R"({"installPath":true},{"installPath":"<copy B>"})"),
       "an installPath that is no string is none, and later records are never consulted"},
      {"contract::manifest::install_path_array",
       with_records(R"({"installPath":["<copy A>"]},{"installPath":"<copy B>"})"),
       "an installPath that is no string is none, and later records are never consulted"},
      {"contract::manifest::install_path_object",
       with_records(R"({"installPath":{"path":"<copy A>"}},{"installPath":"<copy B>"})"),
       "an installPath that is no string is none, and later records are never consulted"},
      {"contract::manifest::install_path_empty",
       with_records(R"({"installPath":""},{"installPath":"<copy B>"})"),
       "an empty installPath names no folder, and later records are never consulted"},
      {"contract::manifest::records_not_an_array",
       R"({"version":2,"plugins":{"qel@mirvox":{"installPath":"<copy A>"}}})",
       "the plugin's records must be an array"},
      {"contract::manifest::plugins_an_array",
       R"({"version":2,"plugins":[{"qel@mirvox":[{"installPath":"<copy A>"}]}]})",
       "plugins must be an object"},
      {"contract::manifest::document_an_array", "[" + NAMING_A + "]",
       "the manifest must be an object"},
      {"contract::manifest::plugin_id_in_other_letter_case",
       R"({"version":2,"plugins":{"QEL@Mirvox":[{"installPath":"<copy A>"}]}})",
       "the plugin id matches byte for byte"},
      {"contract::manifest::plugins_key_capitalised",
       R"({"version":2,"Plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]}})",
       "keys match byte for byte"},
      {"contract::manifest::install_path_key_capitalised",
       with_records(R"({"InstallPath":"<copy A>"})"), "keys match byte for byte"},
      {"contract::manifest::plugins_given_twice", PLUGINS_TWICE, LAST_PLUGINS_KEPT},
      {"contract::manifest::plugin_given_twice_last_empty",
       R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}],"qel@mirvox":[]}})",
       "a repeated key keeps its last value, which has no record"},
      {"contract::manifest::no_version",
       R"({"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]}})",
       "the manifest's version is not read"},
      {"contract::manifest::another_version",
       R"({"version":3,"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]}})",
       "the manifest's version is not read"},
      // Texts that the JSON grammar refuses, each naming a copy in its first record.
      {"contract::manifest::text_after_the_value", NAMING_A + " x",
       "nothing but white space may follow the value"},
      {"contract::manifest::trailing_comma", with_records(R"({"installPath":"<copy A>"},)"),
       "the grammar has no trailing comma"},
      {"contract::manifest::comment",
       R"({"version":2,/* the tool's own */"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]}})",
       "the grammar has no comments"},
      {"contract::manifest::single_quotes",
       R"({'version':2,'plugins':{'qel@mirvox':[{'installPath':'<copy A>'}]}})",
       "strings are in double quotes"},
      {"contract::manifest::bare_word_key",
       R"({"version":2,plugins:{"qel@mirvox":[{"installPath":"<copy A>"}]}})", "keys are strings"},
      {"contract::manifest::number_with_a_leading_zero",
       R"({"version":02,"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]}})",
       "a number has no leading zero"},
      {"contract::manifest::unclosed_value", NAMING_A.substr(0, NAMING_A.size() - 1),
       "every value is closed"},
      // What stands in the manifest's place is no manifest kerv can use.
      {"contract::manifest::manifest_is_a_folder", "", "a folder is no manifest", Form::folder},
      {"contract::manifest::manifest_is_empty", "", "an empty file holds no JSON value"},
      {UNREADABLE_CASE, NAMING_A, "a manifest that cannot be read names nothing", Form::unreadable},
      {"contract::manifest::manifest_of_eight_mebibytes", NAMING_A + std::string(PADDING),
       "kerv reads no manifest over 4 MiB, whatever it names"},
      {"contract::manifest::manifest_nested_deep",
       R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"<copy A>"}]},"deep":)" +
           std::string(NESTED) + "}",
       "standard JSON however deep it nests: the first record's installPath"},
  };
}

std::vector<ManifestCase> whoami_cases() {
  return {
      {"contract::manifest::first_of_two_records",
       with_records(R"({"installPath":"<copy A>"},{"installPath":"<copy B>"})"), FIRST_RECORD_ONLY},
      {"contract::manifest::first_record_a_copy_then_one_without_kerv", A_THEN_NO_COPY,
       FIRST_RECORD_ONLY},
      {"contract::manifest::install_path_given_twice", PATH_TWICE, LAST_KEY_KEPT},
  };
}

std::vector<ManifestCase> handoff_child_poll_cases() {
  return {
      {"contract::manifest::handoff_child_first_record_a_copy_then_one_without_kerv",
       A_THEN_NO_COPY, FIRST_RECORD_ONLY},
      {"contract::manifest::handoff_child_first_record_without_kerv", NO_COPY_THEN_B,
       NO_KERV_FIRST},
  };
}

std::vector<ManifestCase> wrapper_poll_cases() {
  return {
      {"contract::manifest::wrapper_install_path_given_twice", PATH_TWICE, LAST_KEY_KEPT},
      {"contract::manifest::wrapper_plugins_given_twice", PLUGINS_TWICE, LAST_PLUGINS_KEPT},
  };
}

// --- What a case says it builds ----------------------------------------------------------------

std::string shown_manifest(const ManifestCase& c) {
  switch (c.form) {
    case Form::folder:
      return "a folder in the manifest's place";
    case Form::unreadable:
      return "the manifest " + c.manifest + ", which kerv may not read";
    case Form::text:
      break;
  }
  return c.manifest.empty() ? "an empty manifest file" : "the manifest " + c.manifest;
}

// Which of the case's folders hold a copy, as the message says it.
std::string shown_folders(const ManifestCase& c) {
  std::vector<std::string_view> copies;
  std::vector<std::string> parts;
  for (const Folder& folder : FOLDERS) {
    if (!base::contains(c.manifest, folder.symbol)) continue;
    if (folder.holds_copy) {
      copies.push_back(folder.symbol);
    } else {
      parts.push_back(std::string(folder.symbol) + " holds no kerv.exe");
    }
  }
  if (copies.size() == 1) {
    parts.insert(parts.begin(), std::string(copies[0]) + " holds a copy of kerv.exe");
  } else if (copies.size() == 2) {
    parts.insert(parts.begin(), std::string(copies[0]) + " and " + std::string(copies[1]) +
                                    " hold copies of kerv.exe");
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string setting_of(const ManifestCase& c, const Run& run) {
  const std::string folders = shown_folders(c);
  return std::string(c.rule) + ". Built: " + shown_manifest(c) +
         (folders.empty() ? "" : " (" + folders + ")") + ". Ran: " + std::string(run.shown) + ".";
}

// --- Building and running a case ---------------------------------------------------------------

// A case as built: its home with the manifest and the folders it names, their symbols, and the
// folder whose copy the oracle says the run must hand over to.
struct Built {
  support::FixtureHome home;
  Symbols symbols{};
  std::vector<std::string_view> folders{};  // the symbols of the folders the manifest names
  std::optional<std::string_view> pending{};
  std::optional<UnreadableFile> unreadable{};  // released before the home
};

// The oracle: the folder of the case whose copy the rule of the handoff library, run in this
// process, hands over to; nothing when it yields no folder holding another kerv.exe.
std::optional<std::string_view> oracle(
    const std::string& text, const std::vector<std::pair<std::string_view, fs::path>>& made) {
  const handoff::Json document = handoff::Json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  const auto install_text = handoff::extract_install_path(document);
  if (!install_text) return std::nullopt;
  const auto install_dir = base::path_from_text(*install_text);
  std::error_code error;
  // An empty path names no folder.
  if (!install_dir || !fs::is_directory(*install_dir, error)) return std::nullopt;
  const fs::path target = *install_dir / "kerv.exe";
  if (!fs::is_regular_file(target, error) ||
      handoff::is_same_file(target, support::kerv_exe_path())) {
    return std::nullopt;
  }
  for (const auto& [symbol, path] : made) {
    if (base::path_text(path) == *install_text) return symbol;
  }
  harness::fail("the rule yields " + harness::render(*install_text) +
                ", which is no folder that the case made");
}

fs::path manifest_file(const fs::path& home) {
  return home / ".revuzar" / "plugins" / "installed_plugins.json";
}

Built build(const ManifestCase& c) {
  Built built{.home = support::setup_home(std::nullopt)};
  const fs::path& home = built.home.path();
  built.symbols.name(home, "<home>");
  std::vector<std::pair<std::string_view, fs::path>> made;
  std::string text = c.manifest;
  std::error_code error;
  for (const Folder& folder : FOLDERS) {
    if (!base::contains(text, folder.symbol)) continue;
    const fs::path dir = home / folder.dir_name;
    fs::create_directories(dir, error);
    harness::unwrap(error);
    if (folder.holds_copy) support::copy_cli_to(dir);
    built.symbols.name(dir, std::string(folder.symbol));
    built.folders.push_back(folder.symbol);
    made.emplace_back(folder.symbol, dir);
    text = replaced_all(text, folder.symbol, support::json_path_text(dir));
  }

  const fs::path manifest = manifest_file(home);
  switch (c.form) {
    case Form::folder:
      fs::create_directories(manifest, error);
      harness::unwrap(error);
      return built;
    case Form::unreadable: {
      support::write_file_or_fail(manifest, text);
      built.unreadable = UnreadableFile::make(manifest, error);
      harness::unwrap(error);
      if (std::ifstream(manifest, std::ios::binary).is_open()) {
        harness::fail(
            "the case is not built: this program still reads the manifest that it made "
            "unreadable");
      }
      return built;
    }
    case Form::text:
      break;
  }
  text = replaced_all(text, PADDING, std::string(PADDING_BYTES, ' '));
  text = replaced_all(text, NESTED, std::string(NESTING, '[') + std::string(NESTING, ']'));
  support::write_file_or_fail(manifest, text);
  // kerv's own bound on what it reads, not the rule, settles a larger one.
  if (text.size() <= MAX_MANIFEST_BYTES) built.pending = oracle(text, made);
  return built;
}

struct Attempt {
  const ManifestCase& c;
  const Run& run;
  Built built;
  support::CliOutcome outcome;
};

Attempt attempt(const ManifestCase& c, const Run& run) {
  Built built = build(c);
  if (run.listener) support::seed_listener(built.home.path(), LISTENER);
  support::CliCommand command = support::kerv_command(built.home.path());
  for (const std::string_view arg : run.args) command.arg(std::string(arg));
  for (const auto& [name, value] : run.env) command.env(std::string(name), std::string(value));
  command.timeout(RUN_LIMIT);
  support::CliOutcome outcome =
      support::run_or_fail(std::move(command), "failed to run " + std::string(run.shown));
  return {c, run, std::move(built), std::move(outcome)};
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string exit_text(std::int32_t code) { return "exit " + std::to_string(code); }

std::optional<std::string> crash_sign(const support::CliOutcome& outcome) {
  for (const std::string_view sign : CRASH_SIGNS) {
    if (base::contains(outcome.err, sign)) return "stderr holds " + quoted(sign);
  }
  return std::nullopt;
}

// The line of standard error that holds the marker, with the case's symbols applied.
std::string marker_line(const Attempt& a) {
  const std::string err = a.built.symbols.apply(a.outcome.err);
  const std::size_t at = err.find(MARKER);
  if (at == std::string::npos) return {};
  const std::size_t start = err.rfind('\n', at);
  const std::size_t end = err.find('\n', at);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  return err.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// What the run lacks of a handoff to the pending copy, the exit codes it may end with given.
std::optional<std::string> unmet_forwarding(const Attempt& a,
                                            std::initializer_list<std::int32_t> codes) {
  const support::CliOutcome& o = a.outcome;
  if (!base::contains(o.err, MARKER)) return "no " + quoted(MARKER) + " on stderr";
  const std::string line = marker_line(a);
  for (const std::string_view folder : a.built.folders) {
    if (folder != *a.built.pending && base::contains(line, folder)) {
      return "the marker names " + std::string(folder) + ", not " + std::string(*a.built.pending);
    }
  }
  for (const std::string_view failure : FORWARD_FAILURES) {
    if (base::contains(o.err, failure)) return "stderr holds " + quoted(failure);
  }
  if (std::find(codes.begin(), codes.end(), o.code) == codes.end()) {
    return exit_text(o.code) + (codes.size() == 1 ? " is not 0" : " is neither 0 nor 1");
  }
  return crash_sign(o);
}

void judge(const Attempt& a, const std::string& wanted, const std::optional<std::string>& unmet) {
  if (!unmet) return;
  // At the case's row: the body is the same for every case.
  harness::fail(setting_of(a.c, a.run) + " Got: " + described(a.outcome, a.built.symbols) +
                    ". Wanted: " + wanted + "; " + *unmet + ".",
                a.c.where);
}

std::string handoff_wanted(const Attempt& a, std::string_view codes) {
  return "a handoff to " + std::string(*a.built.pending) + ": " + quoted(MARKER) +
         " on stderr naming no other folder of the case, no failure to forward, " +
         std::string(codes);
}

// --- The bodies, one per way of running ----------------------------------------------------------

void run_list_case(const ManifestCase& c) {
  const Attempt a = attempt(c, LIST);
  const support::CliOutcome& o = a.outcome;
  if (a.built.pending) {
    judge(a, handoff_wanted(a, "exit 0"), unmet_forwarding(a, {0}));
    return;
  }
  std::optional<std::string> unmet;
  if (o.code != 0) {
    unmet = exit_text(o.code) + " is not 0";
  } else if (const auto crashed = crash_sign(o)) {
    unmet = crashed;
  } else if (base::contains(o.err, "HANDOFF:")) {
    unmet = "stderr holds " + quoted("HANDOFF:");
  }
  judge(a, "no handoff: exit 0 and no " + quoted("HANDOFF:") + " on stderr", unmet);
}

// Where forwarding must be seen: every case of this table has a handoff pending.
void run_whoami_case(const ManifestCase& c) {
  const Attempt a = attempt(c, WHOAMI);
  if (!a.built.pending)
    harness::fail("the case has no handoff pending: it belongs with list's", c.where);
  judge(a, handoff_wanted(a, "exit 0 or 1"), unmet_forwarding(a, {0, 1}));
}

void run_handoff_child_poll_case(const ManifestCase& c) {
  const Attempt a = attempt(c, HANDOFF_CHILD_POLL);
  const support::CliOutcome& o = a.outcome;
  std::optional<std::string> unmet = crash_sign(o);
  if (a.built.pending) {
    if (o.code != 42) {
      unmet = exit_text(o.code) + " is not 42";
    } else if (!base::contains(o.err, BUBBLE)) {
      unmet = "no " + quoted(BUBBLE) + " on stderr";
    }
    judge(a,
          "a handoff pending for " + std::string(*a.built.pending) +
              ", deferred to the chain root: exit 42 and " + quoted(BUBBLE) + " on stderr",
          unmet);
    return;
  }
  if (o.code == 42) {
    unmet = exit_text(o.code) + " is the deferral's";
  } else if (base::contains(o.err, BUBBLE)) {
    unmet = "stderr holds " + quoted(BUBBLE);
  }
  judge(a, "no handoff: an exit other than 42 and no " + quoted(BUBBLE) + " on stderr", unmet);
}

void run_wrapper_poll_case(const ManifestCase& c) {
  const Attempt a = attempt(c, WRAPPER_POLL);
  const support::CliOutcome& o = a.outcome;
  std::optional<std::string> unmet = crash_sign(o);
  if (a.built.pending) {
    if (o.code != 2) {
      unmet = exit_text(o.code) + " is not 2";
    } else if (!base::contains(o.err, DEFER)) {
      unmet = "no " + quoted(DEFER) + " on stderr";
    }
    judge(a,
          "a handoff pending for " + std::string(*a.built.pending) +
              ", deferred to the wrapper: exit 2 and " + quoted(DEFER) + " on stderr",
          unmet);
    return;
  }
  if (o.code != 0) {
    unmet = exit_text(o.code) + " is not 0";
  } else if (!base::contains(o.out, "PULSE_TRIGGER")) {
    unmet = "no " + quoted("PULSE_TRIGGER") + " on stdout";
  } else if (base::contains(o.err, "HANDOFF_DEFER:")) {
    unmet = "stderr holds " + quoted("HANDOFF_DEFER:");
  }
  judge(a,
        "no handoff: exit 0, " + quoted("PULSE_TRIGGER") + " on stdout and no " +
            quoted("HANDOFF_DEFER:") + " on stderr",
        unmet);
}

// Every table with the way it runs, built once.
struct Tables {
  std::vector<ManifestCase> list = list_cases();
  std::vector<ManifestCase> whoami = whoami_cases();
  std::vector<ManifestCase> handoff_child = handoff_child_poll_cases();
  std::vector<ManifestCase> wrapper = wrapper_poll_cases();
};

const Tables& tables() {
  static const Tables made;
  return made;
}

}  // namespace manifest
}  // namespace

std::string manifest_case_setting(std::string_view name) {
  using namespace manifest;
  const Tables& t = tables();
  for (const auto& [cases, run] :
       {std::pair{&t.list, &LIST}, std::pair{&t.whoami, &WHOAMI},
        std::pair{&t.handoff_child, &HANDOFF_CHILD_POLL}, std::pair{&t.wrapper, &WRAPPER_POLL}}) {
    for (const ManifestCase& c : *cases) {
      if (c.name == name) return setting_of(c, *run);
    }
  }
  return {};
}

std::vector<harness::Entry> manifest_entries() {
  using namespace manifest;
  const Tables& t = tables();
  std::vector<harness::Entry> entries = entries_of<ManifestCase, &run_list_case>(t.list);
  for (const auto& more : {entries_of<ManifestCase, &run_whoami_case>(t.whoami),
                           entries_of<ManifestCase, &run_handoff_child_poll_case>(t.handoff_child),
                           entries_of<ManifestCase, &run_wrapper_poll_case>(t.wrapper)}) {
    entries.insert(entries.end(), more.begin(), more.end());
  }
  if (const auto why = unreadable_manifest_unavailable()) {
    for (harness::Entry& entry : entries) {
      if (entry.name == UNREADABLE_CASE) {
        entry.ignore = true;
        entry.ignore_message = *why;
      }
    }
  }
  return entries;
}

}  // namespace contract
