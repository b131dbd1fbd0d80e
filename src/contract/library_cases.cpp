// The handoff library's cases, run in this process: the same-file rule, the manifest rule, and the
// JSON reading that the manifest rule rests on. They are the oracle that the tool's cases are
// judged by, so they are proven where they run.

#include "contract/library_cases.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "contract/case_text.h"
#include "contract/families.h"
#include "handoff/handoff.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract {

namespace {

namespace fs = std::filesystem;

std::vector<SameFileCase> same_file_cases() {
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
      {.name = "contract::same_file::a_file_and_its_folder",
       .a = "{dir}/kerv.exe",
       .b = "{dir}",
       .expected = false,
       .rule = "a file is not the folder that holds it"},
  };
  for (SameFileCase& own : platform_same_file_cases()) cases.push_back(std::move(own));
  return cases;
}

bool uses_scratch(const SameFileCase& c) {
  for (const std::string* path : {&c.a, &c.b}) {
    if (path->find("{dir}") != std::string::npos || path->find("{rel}") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// kerv.exe, sub/ and what the case asks for, in `dir`.
void arrange(const fs::path& dir, Arrange what) {
  support::write_file_or_fail(dir / "kerv.exe", "kerv");
  std::error_code error;
  fs::create_directories(dir / "sub" / "deeper", error);
  harness::unwrap(error);
  switch (what) {
    case Arrange::nothing:
      break;
    case Arrange::symlink_to_file:
      fs::create_symlink("kerv.exe", dir / "link.exe", error);
      break;
    case Arrange::symlink_to_folder:
      fs::create_directory_symlink(fs::path("sub") / "deeper", dir / "linked", error);
      break;
    case Arrange::hard_link:
      fs::create_hard_link(dir / "kerv.exe", dir / "hard.exe", error);
      break;
    case Arrange::dangling_symlink:
      fs::create_symlink("gone.exe", dir / "dangling.exe", error);
      break;
  }
  harness::unwrap(error);
}

// `dir` relative to the current directory. Where there is no such path (on Windows, another
// drive), the drive's own relative form ("C:users\\..."), which the system takes against that
// drive's current directory: its root, unless this process moved it.
fs::path relative_form(const fs::path& dir) {
  std::error_code error;
  fs::path relative = fs::relative(dir, fs::current_path(), error);
  harness::unwrap(error);
  if (relative.empty()) relative = dir.root_name() / dir.relative_path();
  return relative;
}

void run_same_file_case(const SameFileCase& c) {
  std::optional<support::TempDir> scratch;
  std::string a = c.a;
  std::string b = c.b;
  if (uses_scratch(c)) {
    scratch.emplace(support::TempDir::create_or_fail());
    arrange(scratch->path(), c.arrange);
    const fs::path relative = relative_form(scratch->path());
    for (std::string* path : {&a, &b}) {
      *path = replaced_all(*path, "{dir}", base::path_text(scratch->path()));
      *path = replaced_all(*path, "{rel}", base::path_text(relative));
    }
  }
  const auto path_a = base::path_from_text(a);
  const auto path_b = base::path_from_text(b);
  if (!path_a || !path_b) harness::fail("the case's paths are no paths of this system");
  const bool forth = handoff::is_same_file(*path_a, *path_b);
  const bool back = handoff::is_same_file(*path_b, *path_a);
  harness::assert_msg(forth == c.expected && back == c.expected,
                      "is_same_file(" + harness::render(a) + ", " + harness::render(b) + ") gave " +
                          harness::render(forth) + " (" + harness::render(back) +
                          " the other way round); the contract says " +
                          harness::render(c.expected) + ": " + std::string(c.rule));
}

// extract_install_path of the parsed manifest text.
struct ExtractCase {
  std::string name;
  std::string manifest;
  std::optional<std::string> expected;
  std::string_view rule;
  std::source_location where = std::source_location::current();
};

std::vector<ExtractCase> extract_cases() {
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
       R"({"plugins":{"qel@mirvox":[{"installPath":null}]}})", std::nullopt,
       "installPath must be a string"},
      {"contract::extract::install_path_number",
       R"({"plugins":{"qel@mirvox":[{"installPath":42}]}})", std::nullopt,
       "installPath must be a string"},
      {"contract::extract::install_path_boolean",
       R"({"plugins":{"qel@mirvox":[{"installPath":true}]}})", std::nullopt,
       "installPath must be a string"},
      {"contract::extract::install_path_array",
       R"({"plugins":{"qel@mirvox":[{"installPath":["/x"]}]}})", std::nullopt,
       "installPath must be a string"},
      {"contract::extract::install_path_object",
       R"({"plugins":{"qel@mirvox":[{"installPath":{"path":"/x"}}]}})", std::nullopt,
       "installPath must be a string"},
      {"contract::extract::install_path_empty",
       R"({"plugins":{"qel@mirvox":[{"installPath":""}]}})", "",
       "an empty string is a present, empty path"},
      {"contract::extract::records_not_an_array",
       R"({"plugins":{"qel@mirvox":{"installPath":"/x"}}})", std::nullopt,
       "the plugin's value must be an array"},
      {"contract::extract::plugins_an_array", R"({"plugins":[{"qel@mirvox":[]}]})", std::nullopt,
       "plugins must be an object"},
      {"contract::extract::document_an_array", R"([{"plugins":{}}])", std::nullopt,
       "the document must be an object"},
      {"contract::extract::document_a_string", R"("plugins")", std::nullopt,
       "the document must be an object"},
      {"contract::extract::document_a_number", "2", std::nullopt, "the document must be an object"},
      {"contract::extract::no_version", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})",
       "/x", "the top-level version is not read"},
      {"contract::extract::another_version",
       R"({"version":"three","plugins":{"qel@mirvox":[{"installPath":"/x"}]}})", "/x",
       "the top-level version is not read"},
      {"contract::extract::plugin_id_in_other_letter_case",
       R"({"plugins":{"QEL@mirvox":[{"installPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::plugins_key_capitalised",
       R"({"Plugins":{"qel@mirvox":[{"installPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::install_path_key_capitalised",
       R"({"plugins":{"qel@mirvox":[{"InstallPath":"/x"}]}})", std::nullopt,
       "keys match byte for byte"},
      {"contract::extract::plugins_given_twice",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"}]},"plugins":{"qel@mirvox":[{"installPath":"/last"}]}})",
       "/last", "a repeated key keeps its last value"},
      {"contract::extract::install_path_given_twice",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first","installPath":"/last"}]}})", "/last",
       "a repeated key keeps its last value"},
      {"contract::extract::plugin_given_twice_last_empty",
       R"({"plugins":{"qel@mirvox":[{"installPath":"/first"}],"qel@mirvox":[]}})", std::nullopt,
       "a repeated key keeps its last value"},
      {"contract::extract::escapes_in_the_path",
       R"({"plugins":{"qel@mirvox":[{"installPath":"C:\\Users\\q \"x\"\u00e9"}]}})",
       "C:\\Users\\q \"x\"\xC3\xA9", "the string's text, its escapes decoded"},
  };
}

void run_extract_case(const ExtractCase& c) {
  const handoff::Json document = handoff::Json::parse(c.manifest, nullptr, false);
  if (document.is_discarded()) {
    harness::fail("the JSON reader refused the manifest " + c.manifest +
                  ", which is standard JSON");
  }
  const std::optional<std::string_view> got = handoff::extract_install_path(document);
  const std::optional<std::string_view> expected =
      c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
  harness::assert_msg(got == expected, "extract_install_path of " + c.manifest + " gave " +
                                           harness::render(got) + "; the contract says " +
                                           harness::render(expected) + ": " + std::string(c.rule));
}

// Whether the JSON reader takes a text: standard JSON, one value, nothing but white space after.
struct JsonCase {
  std::string name;
  std::string text;
  bool accepted = false;
  std::string_view rule;
  std::source_location where = std::source_location::current();
};

std::vector<JsonCase> json_cases() {
  const std::string manifest = R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]}})";
  return {
      {"contract::json::white_space_after_the_value", manifest + " \n\t\r\n", true,
       "white space may follow the value"},
      {"contract::json::text_after_the_value", manifest + " x", false,
       "nothing but white space may follow the value"},
      {"contract::json::a_second_value", manifest + manifest, false, "a text holds one value"},
      {"contract::json::trailing_comma", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"},]}})",
       false, "the grammar has no trailing comma"},
      {"contract::json::comment", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}]} /* note */})",
       false, "the grammar has no comments"},
      {"contract::json::single_quotes", R"({'plugins':{'qel@mirvox':[{'installPath':'/x'}]}})",
       false, "strings are in double quotes"},
      {"contract::json::bare_word_key", R"({plugins:{"qel@mirvox":[{"installPath":"/x"}]}})", false,
       "keys are strings"},
      {"contract::json::leading_zero", R"({"version":02,"plugins":{}})", false,
       "a number has no leading zero"},
      {"contract::json::leading_plus", R"({"version":+2,"plugins":{}})", false,
       "a number has no plus sign"},
      {"contract::json::not_a_number", R"({"version":NaN,"plugins":{}})", false,
       "NaN is no JSON number"},
      {"contract::json::unclosed_object", R"({"plugins":{"qel@mirvox":[{"installPath":"/x"}])",
       false, "every value is closed"},
      {"contract::json::unclosed_string", R"({"plugins":{"qel@mirvox":[{"installPath":"/x}]}})",
       false, "every string is closed"},
      {"contract::json::empty_text", "", false, "a text holds one value"},
      {"contract::json::raw_control_character", "{\"plugins\":{\"a\x01\":[]}}", false,
       "a control character in a string is escaped"},
  };
}

void run_json_case(const JsonCase& c) {
  const bool accepted = handoff::Json::accept(c.text);
  harness::assert_msg(accepted == c.accepted,
                      "the JSON reader " + std::string(accepted ? "took " : "refused ") +
                          harness::render(c.text) + "; the contract says it " +
                          (c.accepted ? "takes" : "refuses") + " it: " + std::string(c.rule));
}

}  // namespace

std::vector<harness::Entry> library_entries() {
  static const std::vector<SameFileCase> same_file = same_file_cases();
  static const std::vector<ExtractCase> extract = extract_cases();
  static const std::vector<JsonCase> json = json_cases();
  std::vector<harness::Entry> entries = entries_of<SameFileCase, &run_same_file_case>(same_file);
  for (const auto& more : {entries_of<ExtractCase, &run_extract_case>(extract),
                           entries_of<JsonCase, &run_json_case>(json)}) {
    entries.insert(entries.end(), more.begin(), more.end());
  }
  // The oracle itself: the library, in this process.
  for (harness::Entry& entry : entries) entry.in_process = true;
  return entries;
}

}  // namespace contract
