#include "kerv/handoff/target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/own_program.h"
#include "kerv/handoff/test_util.h"

namespace kerv {
namespace {

using kerv::testing::HomeLayout;
using kerv::testing::manifest_for;

// Makes depth opening brackets, with their closing ones on request: nested(2, true) is "[[]]" and
// nested(2, false) is "[[".
std::string nested(std::size_t depth, bool closed) {
  std::string text(depth, '[');
  if (closed) text.append(depth, ']');
  return text;
}

TEST(HandoffTargetTest, ReadsTheInstallPathOfStandardJsonHoweverDeep) {
  // Far deeper than a reader that recursed once per level could go.
  const std::string deep =
      R"({"plugins":{"qel@mirvox":[{"installPath":"/q","x":)" + nested(200'000, true) + "}]}}";
  struct Row {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"fixture manifest", manifest_for("/opt/qel"), "/opt/qel"},
      {"other plugin", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})",
       std::nullopt},
      {"not json", "NOT JSON", std::nullopt},
      {"trailing garbage", manifest_for("/opt/qel") + "x", std::nullopt},
      {"empty", "", std::nullopt},
      {"nested deep beside the record", deep, "/q"},
      {"nested deep and left open", deep.substr(0, deep.size() - 4), std::nullopt},
      {"a million open brackets", nested(1'000'000, false), std::nullopt},
      {"a million closed brackets", nested(1'000'000, true), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(install_path_from_manifest(row.text), row.expected);
  }
}

TEST(HandoffTargetTest, AnotherRunnableCopyIsPending) {
  HomeLayout layout;
  layout.install_copy();
  layout.write_manifest(manifest_for(layout.install_text()));
  EXPECT_EQ(layout.pending(), layout.target());
}

TEST(HandoffTargetTest, NothingIsPendingWithoutAUsableOtherCopy) {
  struct Row {
    const char* label;
    // A plain function pointer takes only lambdas without captures, so a row can work on nothing
    // but the layout handed to it.
    void (*arrange)(HomeLayout&);
  };
  const Row rows[] = {
      {"no manifest", [](HomeLayout& t) { t.install_copy(); }},
      {"no copy", [](HomeLayout& t) { t.write_manifest(manifest_for(t.install_text())); }},
      {"kerv.exe is a directory",
       [](HomeLayout& t) {
         // Directories usually carry execute permission, so it takes the regular-file check to
         // refuse this one.
         std::filesystem::create_directories(t.target());
         t.write_manifest(manifest_for(t.install_text()));
       }},
      {"asked by that copy itself",
       [](HomeLayout& t) {
         t.install_copy();
         t.write_manifest(manifest_for(t.install_text()));
         t.run_as(t.target());
       }},
      {"relative install path",
       [](HomeLayout& t) {
         t.install_copy();
         // Refused before the file system is asked about the copy, so the result does not hang on
         // the directory the test runs in.
         t.write_manifest(manifest_for("install"));
       }},
      // Cut at the NUL, each of these names a runnable file.
      {"install path ending in a NUL after a program",
       [](HomeLayout& t) {
         t.install_copy();
         t.write_manifest(manifest_for(t.target_text(), "\\u0000"));
       }},
      {"install path with a NUL inside",
       [](HomeLayout& t) {
         t.install_copy();
         t.write_manifest(manifest_for(t.target_text(), "\\u0000/elsewhere"));
       }},
      {"install path naming the running program before a NUL",
       [](HomeLayout& t) {
         t.write_manifest(manifest_for(base::path_text(base::program_file()), "\\u0000"));
       }},
      {"manifest is oversized",
       [](HomeLayout& t) {
         t.install_copy();
         // Trailing spaces keep the JSON valid, so size alone is the reason for refusal: the
         // padding already equals the limit and the manifest before it goes past.
         t.write_manifest(manifest_for(t.install_text()) + std::string(MAX_MANIFEST_BYTES, ' '));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HomeLayout layout;
    row.arrange(layout);
    EXPECT_EQ(layout.pending(), std::nullopt);
  }
  // With an empty home the manifest path would be relative and depend on the current directory, so
  // the lookup gives up before building it.
  EXPECT_EQ(find_pending_handoff("", base::program_file()), std::nullopt);
}

}  // namespace
}  // namespace kerv
