// The handoff library's cases, run in this process: the same-file rule, the manifest rule, and the
// JSON reading that the manifest rule rests on. They are the oracle that the tool's cases are
// judged by, so they are proven where they run. Each table also holds the neighbours of its rule:
// what stands next to it and is not it, as a reader of manifests or a comparer of paths gets it
// wrong.

#include "contract/library_cases.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/links.h"
#include "base/path_text.h"
#include "contract/case_text.h"
#include "contract/families.h"
#include "handoff/handoff.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract::library {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Builds the shared cases first and adds the platform's own at the end. By the rules they state,
// two paths match in one of two ways: their components are equal, which needs no file, or both
// resolve to one canonical path. Cases under /nonexistent test the first way alone, as nothing
// there is expected to resolve.
std::vector<SameFileCase> make_same_file_cases() {
  // Some cases come in pairs that differ only in whether the files exist.
  // "/nonexistent/a/../kerv.exe" does not match "/nonexistent/kerv.exe", because '..' counts as a
  // component and neither path resolves. "{dir}/sub/../kerv.exe" does match "{dir}/kerv.exe",
  // because the scratch directory has a sub/ and both resolve to one path. A change to an expected
  // value should be checked against its partner.
  std::vector<SameFileCase> cases{
      {.name = "contract::same_file::one_missing_path_twice",
       .a = "/nonexistent/kerv.exe",
       .b = "/nonexistent/kerv.exe",
       .expected = true,
       .rule = "equal paths are the same file before the file system is asked"},
      {.name = "contract::same_file::trailing_and_doubled_separators",
       .a = "/nonexistent//path/kerv.exe/",
       .b = "/nonexistent/path/kerv.exe",
       .expected = true,
       .rule = "repeated and trailing separators add no component"},
      {.name = "contract::same_file::inner_dot_components",
       .a = "/nonexistent/./path/./kerv.exe",
       .b = "/nonexistent/path/kerv.exe",
       .expected = true,
       .rule = "an inner '.' component is dropped"},
      {.name = "contract::same_file::leading_dot_of_a_relative_path",
       .a = "./nonexistent/kerv.exe",
       .b = "nonexistent/kerv.exe",
       .expected = false,
       .rule = "a '.' that begins a path without a root is kept, and neither path resolves"},
      {.name = "contract::same_file::dot_dot_is_not_resolved_literally",
       .a = "/nonexistent/a/../kerv.exe",
       .b = "/nonexistent/kerv.exe",
       .expected = false,
       .rule = "'..' is an ordinary component, and neither path resolves"},
      {.name = "contract::same_file::letter_case_of_missing_paths",
       .a = "/nonexistent/Kerv.exe",
       .b = "/nonexistent/kerv.exe",
       .expected = false,
       .rule = "components compare by their bytes, and neither path resolves"},
      {.name = "contract::same_file::two_empty_paths",
       .a = "",
       .b = "",
       .expected = true,
       .rule = "two empty paths are equal"},
      {.name = "contract::same_file::two_missing_paths",
       .a = "/nonexistent/a/kerv.exe",
       .b = "/nonexistent/b/kerv.exe",
       .expected = false,
       .rule = "paths that cannot be resolved are not the same file"},
      {.name = "contract::same_file::existing_and_missing",
       .a = "{dir}/kerv.exe",
       .b = "{dir}/missing.exe",
       .expected = false,
       .rule = "one resolution failing is enough"},
      {.name = "contract::same_file::a_file_and_its_folder",
       .a = "{dir}/kerv.exe",
       .b = "{dir}",
       .expected = false,
       .rule = "a file is not the folder that holds it"},
      // The forms of one folder that an install path may take, and a second file beside: the
      // install path family builds each as the folder a manifest names beside a running copy.
      {.name = "contract::same_file::relative_and_absolute",
       .a = "{rel}/kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "a relative and an absolute path to one file resolve alike"},
      {.name = "contract::same_file::dot_dot_to_one_file",
       .a = "{dir}/sub/../kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "both resolve to one canonical path"},
      {.name = "contract::same_file::folder_with_an_inner_dot",
       .a = "{dir}/./kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "an inner '.' component is dropped before the file system is asked"},
      {.name = "contract::same_file::folder_with_a_trailing_separator",
       .a = "{dir}//kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "a repeated separator adds no component"},
      {.name = "contract::same_file::another_file_beside",
       .a = "{dir}/sub/kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = false,
       .rule = "two files of one name in two folders are two files",
       .arrange = Arrange::another_file},
      {.name = "contract::same_file::hard_links_are_two_files",
       .a = "{dir}/hard/kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = false,
       .rule = "identity rests on the canonical path, not on device and file numbers",
       .arrange = Arrange::hard_link},
  };
  // The returned vector is a temporary that lives until the loop ends, so its strings can be moved
  // out rather than copied.
  for (SameFileCase& own : platform_same_file_cases()) cases.push_back(std::move(own));
  return cases;
}

// `dir` relative to the current directory. Where there is no such path (on Windows, another
// drive), the drive's own relative form ("C:users\\..."), which the system takes against that
// drive's current directory: its root, unless this process moved it.
fs::path relative_form(const fs::path& dir) {
  std::error_code error;
  // fs::relative resolves symbolic links in both paths before it compares them, so the result
  // leads to the same directory but need not repeat the names in `dir`. An empty result without an
  // error means that no relative path exists, which the next step handles.
  fs::path relative = fs::relative(dir, fs::current_path(), error);
  harness::unwrap(error);
  if (relative.empty()) relative = dir.root_name() / dir.relative_path();
  return relative;
}

// Changes ASCII letters alone: 'k' is 107, and 107 - 97 + 65 is 75, 'K'. Bytes of letters beyond
// ASCII pass through untouched, so UTF-8 text stays valid and the result does not depend on the
// locale.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// Turns a failed link into a failed check that carries the system's reason. Without this the case
// would run on a folder that lacks its link, and a case that expects false could pass for the
// wrong reason.
void make_link(base::LinkKind kind, const fs::path& at, const fs::path& target) {
  if (const std::string reason = base::make_system_link(kind, at, target); !reason.empty()) {
    harness::fail("the case cannot be built: " + reason);
  }
}

// Has the signature that arrange_scratch wants for `make_kerv`. Every file gets the same content,
// so a comparison by content would call kerv.exe and sub/kerv.exe one file and fail the cases that
// expect two.
void write_stub(const fs::path& file) { support::write_file_or_fail(file, "kerv"); }

// Fills in the scratch directory where the case names one, turns both texts into paths, and asks
// the library in both orders. The case passes only when both answers equal the expected one.
void run_same_file_case(const SameFileCase& c) {
  // Declared outside the block below so that the directory object lives until both questions have
  // been answered. Inside the block it would be destroyed before the paths are resolved.
  std::optional<support::TempDir> scratch;
  std::string a = c.a;
  std::string b = c.b;
  // One path with a scratch form is enough, since both may lead into the directory. A case without
  // such a form creates nothing and keeps its texts as written.
  if (uses_scratch(c.a) || uses_scratch(c.b)) {
    scratch.emplace(support::TempDir::create_or_fail());
    // The files must stand before is_same_file is called, because resolving a path asks the file
    // system for them.
    arrange_scratch(scratch->path(), c.arrange, &write_stub);
    a = with_scratch(a, scratch->path());
    b = with_scratch(b, scratch->path());
  }
  const auto path_a = base::path_from_text(a);
  const auto path_b = base::path_from_text(b);
  // fail ends the check, and the code below relies on that when it dereferences both paths.
  if (!path_a || !path_b) harness::fail("the case's paths are no paths of this system");
  // Asking both ways makes one record cover both sides. For existing_and_missing, the first call
  // has its missing path second and the other call has it first, so a rule that resolves or checks
  // just one of its arguments is caught.
  const bool forth = handoff::is_same_file(*path_a, *path_b);
  const bool back = handoff::is_same_file(*path_b, *path_a);
  // The message shows the texts after the scratch forms were filled in, so a failure names the
  // real paths that were compared.
  harness::assert_msg(forth == c.expected && back == c.expected,
                      "is_same_file(" + harness::render(a) + ", " + harness::render(b) + ") gave " +
                          harness::render(forth) + " (" + harness::render(back) +
                          " the other way round); the contract says " +
                          harness::render(c.expected) + ": " + std::string(c.rule));
}

// Every record of the manifest rule, then the neighbours of the plugin id and the string forms
// of an install path.
std::vector<ExtractCase> make_extract_cases() {
  return {
      {"contract::extract::the_valid_sample",
       R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/path/to/qel","version":"1.8.5"}]}})",
       "/path/to/qel", "the installPath of the first record"},
      {"contract::extract::another_plugin_only",
       R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt,
       "only the qel@mirvox member counts"},
      {"contract::extract::no_records", R"({"plugins":{"qel@mirvox":[]}})", std::nullopt,
       "an empty array has no first record"},
      {"contract::extract::first_of_two_records",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"},{"installPath":"/second"}]}})",
       "/first", "the first record's installPath"},
      {"contract::extract::first_record_a_copy_then_one_without_kerv",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"},{"installPath":"/empty"}]}})",
       "/first", "the first record's installPath, never a later one"},
      {"contract::extract::first_record_without_kerv_then_a_copy",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/empty"},{"installPath":"/second"}]}})",
       "/empty", "the first record's installPath, whatever its folder holds"},
      {"contract::extract::first_record_without_install_path",
       R"({"plugins":{"qel@mirvox":[{"version":"1"},{"installPath":"/second"}]}})", std::nullopt,
       "later records are never consulted"},
      {"contract::extract::first_record_not_an_object",
       R"({"plugins":{"qel@mirvox":["/first",{"installPath":"/second"}]}})", std::nullopt,
       "the first record must be an object"},
      {"contract::extract::later_record_not_an_object",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"},7]}})", "/first",
       "later records are never looked at"},
      {"contract::extract::install_path_null",
       R"({"plugins":{"qel@mirvox":[{"installPath":null},{"installPath":"/second"}]}})",
       std::nullopt, "installPath must be a string, and later records are never consulted"},
      {"contract::extract::install_path_number",
       R"({"plugins":{"qel@mirvox":[{"installPath":42},{"installPath":"/second"}]}})", std::nullopt,
       "installPath must be a string, and later records are never consulted"},
      {"contract::extract::install_path_boolean",
       R"({"plugins":{"qel@mirvox":[{"installPath":true},{"installPath":"/second"}]}})",
       std::nullopt, "installPath must be a string, and later records are never consulted"},
      {"contract::extract::install_path_array",
       R"({"plugins":{"qel@mirvox":[{"installPath":["/x"]},{"installPath":"/second"}]}})",
       std::nullopt, "installPath must be a string, and later records are never consulted"},
      {"contract::extract::install_path_object",
       R"({"plugins":{"qel@mirvox":[{"installPath":{"path":"/x"}},{"installPath":"/second"}]}})",
       std::nullopt, "installPath must be a string, and later records are never consulted"},
      {"contract::extract::install_path_empty",
       R"({"plugins":{"qel@mirvox":[{"installPath":""},{"installPath":"/second"}]}})", "",
       "an empty string is a present, empty path, and later records are never consulted"},
      {"contract::extract::records_not_an_array",
       R"({"plugins":{"qel@mirvox":{"installPath":"/x"}}})", std::nullopt,
       "the plugin's value must be an array"},
      {"contract::extract::plugins_an_array",
       R"({"plugins":[{"qel@mirvox":[{"installPath":"/x"}]}]})", std::nullopt,
       "plugins must be an object"},
      {"contract::extract::document_an_array",
       R"([{"plugins":{"qel@mirvox":[{"installPath":"/x"}]}}])", std::nullopt,
       "the document must be an object"},
      {"contract::extract::document_a_string", R"("plugins")", std::nullopt,
       "the document must be an object"},
      {"contract::extract::document_a_number", "2", std::nullopt, "the document must be an object"},
      {"contract::extract::no_version", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})",
       "/x", "the top-level version is not read"},
      {"contract::extract::another_version",
       R"({"version":"three","plugins":{"qel@mirvox":[{"installPath":"/x"}]}})", "/x",
       "the top-level version is not read"},
      {"contract::extract::plugins_key_capitalised",
       R"({"Plugins":{"qel@mirvox":[{"installPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::install_path_key_capitalised",
       R"({"plugins":{"qel@mirvox":[{"InstallPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::plugins_given_twice",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/empty"}]},"plugins":{"qel@mirvox":[{"installPath":"/last"}]}})",
       "/last", "a repeated key keeps its last value"},
      {"contract::extract::plugins_given_twice_last_without_the_plugin",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"}]},"plugins":{"other@mp":[{"installPath":"/other"}]}})",
       std::nullopt, "a repeated key keeps its last value, which has no qel@mirvox"},
      {"contract::extract::install_path_given_twice",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/empty","installPath":"/last"}]}})", "/last",
       "a repeated key keeps its last value"},
      {"contract::extract::plugin_given_twice_last_empty",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"}],"qel@mirvox":[]}})", std::nullopt,
       "a repeated key keeps its last value"},
      // Keys near the plugin id: longer, shorter, holding it, with a NUL after it; the same key
      // with its letters escaped is the key itself.
      {"contract::extract::plugin_id_in_other_letter_case",
       R"({"plugins":{"QEL@mirvox":[{"installPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::plugin_id_longer",
       R"({"plugins":{"qel@mirvox-beta":[{"installPath":"/beta"}],"qel@mirvox ":[{"installPath":"/space"}]}})",
       std::nullopt, "a longer key is another plugin's"},
      {"contract::extract::plugin_id_shorter",
       R"({"plugins":{"qel@mirvo":[{"installPath":"/mirvo"}],"qel":[{"installPath":"/qel"}]}})",
       std::nullopt, "a shorter key is another plugin's"},
      {"contract::extract::plugin_id_inside_another_key",
       R"({"plugins":{"my-qel@mirvox":[{"installPath":"/mine"}],"qel@mirvox@mp":[{"installPath":"/mp"}]}})",
       std::nullopt, "a key that holds the id is another plugin's"},
      {"contract::extract::plugin_id_before_a_nul",
       R"({"plugins":{"qel@mirvox\u0000":[{"installPath":"/nul-key"}]}})", std::nullopt,
       "a key with a NUL after the id is another key"},
      {"contract::extract::plugin_id_escaped",
       R"({"plugins":{"\u0071el\u0040mirvox":[{"installPath":"/escaped-key"}]}})", "/escaped-key",
       "a key is its text, its escapes decoded"},
      // Every string form an install path may take, and a path that names no folder.
      {"contract::extract::install_path_escaped_solidus",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/escaped\/solidus"}]}})", "/escaped/solidus",
       "'\\/' is '/'"},
      {"contract::extract::install_path_unicode_escape",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/caf\u00e9"}]}})", "/caf\xC3\xA9",
       "a \\u escape is the letter it names"},
      {"contract::extract::install_path_surrogate_pair",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/smile-\uD83D\uDE00"}]}})",
       "/smile-\xF0\x9F\x98\x80", "two \\u escapes of a surrogate pair are one letter"},
      {"contract::extract::install_path_raw_non_ascii",
       "{\"plugins\":{\"qel@mirvox\":[{\"installPath\":\"/\xC3\xBCn\xC3\xAF-"
       "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1\"}]}}",
       "/\xC3\xBCn\xC3\xAF-\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
       "letters beyond ASCII stand as they are"},
      {"contract::extract::install_path_escaped_backslash",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/back\\slash"}]}})", "/back\\slash",
       "'\\\\' is one backslash"},
      {"contract::extract::install_path_escaped_quote",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/say \"hi\""}]}})", "/say \"hi\"",
       "'\\\"' is a double quote"},
      {"contract::extract::install_path_escaped_tab",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/tab\tstop"}]}})", "/tab\tstop",
       "'\\t' is a tab"},
      {"contract::extract::install_path_with_a_nul",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/cut\u0000off","version":"/cut"}]}})",
       "/cut\0off"s, "the string's text, a NUL in it, which names no folder"},
      {"contract::extract::install_path_relative",
       R"({"plugins":{"qel@mirvox":[{"installPath":"relative","version":"/relative"}]}})",
       "relative", "the string's text, a relative path, which names no folder"},
  };
}

// Parses the manifest text, takes the install path from the result, and compares it with the
// expected one. Parsing and extraction fail with different messages, so a report tells which of
// the two steps broke the contract.
void run_extract_case(const ExtractCase& c) {
  const handoff::Json document = handoff::parse_manifest(c.manifest);
  // A refused text must not pass as a manifest without an install path: nullopt is the right
  // answer for many records, and such a case could then succeed although nothing was read.
  if (document.is_discarded()) {
    harness::fail("the JSON reader refused the manifest " + harness::render(c.manifest) +
                  ", which is standard JSON");
  }
  // The result is held as a view, which owns no text. That is why the parsed document is a named
  // variable that lives to the end of the function and not a temporary.
  const std::optional<std::string_view> got = handoff::extract_install_path(document);
  // The cast gives both branches one type and lets the two optionals be compared directly. An
  // empty optional equals only another empty one, so "" and nullopt stay distinct. Views compare
  // by length as well as content, so a path cut short at a NUL does not match.
  const std::optional<std::string_view> expected =
      c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
  harness::assert_msg(got == expected, "extract_install_path of " + harness::render(c.manifest) +
                                           " gave " + harness::render(got) +
                                           "; the contract says " + harness::render(expected) +
                                           ": " + std::string(c.rule));
}

// Texts that the JSON grammar refuses or takes, each a manifest naming a folder, so that a reader
// that takes what the grammar refuses finds one.
std::vector<JsonCase> make_json_cases() {
  // The valid base text. Most cases change a single thing about it or about a copy of it, so that
  // a refusal can be put down to that one change.
  const std::string manifest = R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})";
  // A manifest with `member` before its plugins.
  const auto with = [](const std::string& member) {
    // Puts the member in front, so the faulty text is met before the plugins. For "version":02 the
    // result starts {"version":02,"plugins": and is otherwise the valid manifest.
    return "{" + member + R"(,"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})";
  };
  // Two records depend on how their text is put together. "\0 x"s needs its suffix, since a plain
  // literal would be empty and leave a valid manifest that the reader should take. The form feed
  // case drops the manifest's first character with substr(1) and puts "{\f" in its place, so the
  // opening brace is not doubled. The backslashes in raw strings belong to the JSON text: "\x32"
  // there is an invalid escape, not the digit 2.
  return {
      {"contract::json::white_space_after_the_value", manifest + " \n\t\r\n", true,
       "white space may follow the value"},
      {"contract::json::text_after_the_value", manifest + " x", false,
       "nothing but white space may follow the value"},
      {"contract::json::a_second_value", manifest + manifest, false, "a text holds one value"},
      {"contract::json::nul_after_the_value", manifest + "\0 x"s, false,
       "a NUL is no white space, and what follows it is text after the value"},
      {"contract::json::form_feed_between_tokens", "{\f" + manifest.substr(1), false,
       "JSON's white space is space, tab, CR and LF alone"},
      {"contract::json::byte_order_mark", "\xEF\xBB\xBF" + manifest, true,
       "a UTF-8 byte order mark before the text may be passed over"},
      {"contract::json::trailing_comma", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"},]}})",
       false, "the grammar has no trailing comma"},
      {"contract::json::comment", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]} /* note */})",
       false, "the grammar has no comments"},
      {"contract::json::single_quotes", R"({'plugins':{'qel@mirvox':[{'installPath':'/x'}]}})",
       false, "strings are in double quotes"},
      {"contract::json::bare_word_key", R"({plugins:{"qel@mirvox":[{"installPath":"/x"}]}})", false,
       "keys are strings"},
      {"contract::json::leading_zero", with(R"("version":02)"), false,
       "a number has no leading zero"},
      {"contract::json::leading_plus", with(R"("version":+2)"), false, "a number has no plus sign"},
      {"contract::json::not_a_number", with(R"("version":NaN)"), false, "NaN is no JSON number"},
      {"contract::json::unclosed_object", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}])",
       false, "every value is closed"},
      {"contract::json::unclosed_string", R"({"plugins":{"qel@mirvox":[{"installPath":"/x}]}})",
       false, "every string is closed"},
      {"contract::json::empty_text", "", false, "a text holds one value"},
      {"contract::json::raw_control_character", with("\"version\":\"\x01\""), false,
       "a control character in a string is escaped"},
      {"contract::json::invalid_escape", with(R"("version":"\x32")"), false,
       "a string has no escape but those of the grammar"},
      {"contract::json::lone_surrogate", with(R"("version":"\ud800")"), false,
       "a \\u escape of half a surrogate pair names no letter"},
      {"contract::json::not_utf8", with("\"version\":\"\xFF\""), false, "the text is UTF-8"},
  };
}

// Checks only whether the text is taken or refused, not what was read from it. The text goes in as
// a std::string, so a NUL inside it does not end it early.
void run_json_case(const JsonCase& c) {
  const bool accepted = !handoff::parse_manifest(c.text).is_discarded();
  harness::assert_msg(accepted == c.accepted,
                      "the JSON reader " + std::string(accepted ? "took " : "refused ") +
                          harness::render(c.text) + "; the contract says it " +
                          (c.accepted ? "takes" : "refuses") + " it: " + std::string(c.rule));
}

}  // namespace

// The table is built on the first call, not at program start, which matters because the platform's
// part may try out links on the file system. Later calls return the same object, so the trials are
// not repeated.
const std::vector<SameFileCase>& same_file_cases() {
  static const std::vector<SameFileCase> cases = make_same_file_cases();
  return cases;
}

// The reference stays good until the program exits, and so do views into a record's expected path,
// such as the one run_extract_case takes.
const std::vector<ExtractCase>& extract_cases() {
  static const std::vector<ExtractCase> cases = make_extract_cases();
  return cases;
}

// Building this table joins strings and touches no file; as with the other two, callers share one
// object and must not expect a fresh copy.
const std::vector<JsonCase>& json_cases() {
  static const std::vector<JsonCase> cases = make_json_cases();
  return cases;
}

// Decides whether a case gets a scratch directory at all. The forms are listed one by one because
// none contains another: "{dir/}" does not hold "{dir}". A new form has to be added here and in
// with_scratch; if it is missing here, a path that uses it alone is compared with its braces still
// in it.
bool uses_scratch(std::string_view text) {
  for (const std::string_view form : {"{dir}", "{rel}", "{DIR}", "{dir/}"}) {
    if (text.find(form) != std::string_view::npos) return true;
  }
  return false;
}

// Replaces each form by its own spelling of one directory. With C:\Temp\k1, "{dir/}/kerv.exe"
// becomes C:/Temp/k1/kerv.exe and "{DIR}\kerv.exe" becomes C:\TEMP\K1\kerv.exe. Text around the
// forms is left alone, so the separators written in a case reach the library unchanged.
std::string with_scratch(std::string text, const fs::path& dir) {
  const std::string native = base::path_text(dir);
  text = replaced_all(std::move(text), "{dir/}", replaced_all(native, "\\", "/"));
  text = replaced_all(std::move(text), "{DIR}", upper_case(native));
  // The relative form is worked out on every call, even when the text has no "{rel}", so a failure
  // to find it ends the check for any case that uses the scratch directory.
  text = replaced_all(std::move(text), "{rel}", base::path_text(relative_form(dir)));
  return replaced_all(std::move(text), "{dir}", native);
}

// Lays the common ground first, then adds what the case asks for. Steps that report through
// `error` share the check after the switch, while make_link ends the check itself.
void arrange_scratch(const fs::path& dir, Arrange what, void (*make_kerv)(const fs::path&)) {
  // Comes before the switch because the hard link can only be made to a file that exists.
  make_kerv(dir / "kerv.exe");
  std::error_code error;
  // Made for every case, including those that arrange nothing: dot_dot_to_one_file needs sub/ to
  // exist before "sub/.." can resolve.
  fs::create_directories(dir / "sub" / "deeper", error);
  harness::unwrap(error);
  switch (what) {
    case Arrange::nothing:
      break;
    case Arrange::symlink_to_file:
      // The target is relative, and the system takes it from the folder that holds the link, so it
      // means the scratch's kerv.exe whatever the current directory is.
      fs::create_symlink("kerv.exe", dir / "link.exe", error);
      break;
    case Arrange::symlink_to_folder:
      // The path linked/../kerv.exe must lead to a real file. If sub/kerv.exe were missing, the
      // path would not resolve, and the expected false would come from that failure and not from
      // the rule under test.
      make_kerv(dir / "sub" / "kerv.exe");
      // The link goes two levels down on purpose: its parent is then sub/ and not the scratch
      // directory, which is what sets resolving '..' after the link apart from cancelling it as
      // text.
      fs::create_directory_symlink(fs::path("sub") / "deeper", dir / "linked", error);
      break;
    case Arrange::symlink_to_itself:
      make_link(base::LinkKind::directory_link, dir / "up", dir);
      break;
    case Arrange::hard_link:
      fs::create_directories(dir / "hard", error);
      // Runs only if the folder was made, since this call sets `error` anew and would hide the
      // first failure. The existing file is named first and the new name second. Canonical paths
      // keep the two names apart although they share one file.
      if (!error) fs::create_hard_link(dir / "kerv.exe", dir / "hard" / "kerv.exe", error);
      break;
    case Arrange::dangling_symlink:
      // gone.exe is deliberately never made. The case compares the link with that very name, so a
      // rule that merely followed the link's text would find two equal paths and wrongly match
      // them.
      fs::create_symlink("gone.exe", dir / "dangling.exe", error);
      break;
    case Arrange::another_file:
      // sub/ is there already from the common part, so only the file is added.
      make_kerv(dir / "sub" / "kerv.exe");
      break;
    case Arrange::letter_case_twins:
      make_kerv(dir / "sub" / "kerv.exe");
      // Needs a file system that tells letter case apart. Elsewhere Sub is the sub/ already made,
      // the call reports no error, and the two files become one.
      fs::create_directories(dir / "Sub", error);
      if (!error) make_kerv(dir / "Sub" / "kerv.exe");
      break;
    case Arrange::junction_to_itself:
      make_link(base::LinkKind::junction, dir / "junction", dir);
      break;
  }
  // Reached by every arrangement. A case must not run on a half-built directory, because one that
  // expects false could pass just because its files are missing.
  if (error) harness::fail("the case cannot be built: " + harness::describe(error));
}

// Binds each table to the function that runs its records and joins the results in a fixed order:
// same-file, extract, then JSON. The in-process mark is set in one pass at the end, so it covers
// every entry whichever table it came from.
std::vector<harness::Entry> entries() {
  std::vector<harness::Entry> entries =
      entries_of<SameFileCase, &run_same_file_case>(same_file_cases());
  // The braces make a temporary list of two vectors that lives for the whole loop. Its elements
  // are const, so the entries are copied out and not moved.
  for (const auto& more : {entries_of<ExtractCase, &run_extract_case>(extract_cases()),
                           entries_of<JsonCase, &run_json_case>(json_cases())}) {
    entries.insert(entries.end(), more.begin(), more.end());
  }
  // The oracle itself: the library, in this process.
  for (harness::Entry& entry : entries) entry.in_process = true;
  return entries;
}

}  // namespace contract::library
