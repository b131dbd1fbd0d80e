// Checks of the handoff library's two operations, called in-process.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "checks/check_entry.h"
#include "checks/manifests.h"
#include "handoff/handoff.h"
#include "harness/check.h"

namespace checks {
namespace {

// Holds the qel@mirvox key that the extraction looks for. The install path need not exist, because
// the extraction is given only the parsed document.
constexpr std::string_view VALID_MANIFEST =
    R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/path/to/qel","version":"1.8.5"}]}})";

// Turns a parse error into a check failure that carries the parser's own message. Nothing is
// returned after the catch, so this relies on fail_unwrap not returning.
handoff::Json parse_or_fail(std::string_view text) {
  try {
    return handoff::Json::parse(text);
  } catch (const handoff::Json::parse_error& error) {
    harness::fail_unwrap(error.what());
  }
}

// Comparing optionals lets one assertion cover both outcomes: std::nullopt when no path is found,
// or a text that must match exactly.
void check_extraction(std::string_view manifest, std::optional<std::string_view> expected) {
  const handoff::Json document = parse_or_fail(manifest);
  harness::assert_eq(handoff::extract_install_path(document), expected);
}

}  // namespace

HANDOFF_LIBRARY_CHECK(extract_from_missing_plugin) {
  check_extraction(MANIFEST_WITHOUT_PLUGIN, std::nullopt);
}

HANDOFF_LIBRARY_CHECK(extract_from_valid_manifest) {
  check_extraction(VALID_MANIFEST, "/path/to/qel");
}

HANDOFF_LIBRARY_CHECK(is_same_file_literal_path_equality) {
  // Nothing exists at this path: only the literal comparison can answer true.
  const std::filesystem::path p{"/some/path/kerv.exe"};
  harness::assert_true(handoff::is_same_file(p, p), "handoff::is_same_file(&p, &p)");
}

HANDOFF_LIBRARY_CHECK(is_same_file_nonexistent_pair_returns_false) {
  const std::filesystem::path a{"/nonexistent/a/kerv.exe"};
  const std::filesystem::path b{"/nonexistent/b/kerv.exe"};
  harness::assert_true(!handoff::is_same_file(a, b), "!handoff::is_same_file(&a, &b)");
}

}  // namespace checks
