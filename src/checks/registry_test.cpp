#include "checks/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace checks {
namespace {

TEST(RegistryTest, HoldsTheSeventeenChecksInByteOrder) {
  const std::vector<std::string> expected = {
      "chain_root_still_uses_stdio_relay",
      "extract_from_missing_plugin",
      "extract_from_valid_manifest",
      "handoff_child_defers_via_sentinel_exit_code",
      "handoff_child_does_not_wipe_inbox",
      "handoff_child_env_bypasses_duplicate_guard",
      "handoff_none_when_installpath_has_no_binary",
      "handoff_none_when_installpath_points_to_same_binary",
      "handoff_none_when_manifest_malformed_passes_through",
      "handoff_none_when_manifest_missing_passes_through",
      "handoff_none_when_qel_mirvox_missing",
      "is_same_file_literal_path_equality",
      "is_same_file_nonexistent_pair_returns_false",
      "trampoline_forwards_to_new_binary",
      "trampoline_guard_breaks_infinite_loop",
      "under_wrapper_env_causes_exit_2_and_defer_tag",
      "under_wrapper_env_without_handoff_polls_normally",
  };
  std::vector<std::string> names;
  for (const auto* entry : registry()) names.emplace_back(entry->name);
  EXPECT_EQ(names, expected);
  // Strict comparison also rules out duplicates, and it would catch an expected list that was
  // itself edited out of order. Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_LT(names[i - 1], names[i]) << "not in strictly ascending byte order at " << i;
  }
}

TEST(RegistryTest, OnlyTheChainRootCheckIsIgnoredWithItsReason) {
  for (const auto* entry : registry()) {
    SCOPED_TRACE(std::string(entry->name));
    const bool chain_root = entry->name == "chain_root_still_uses_stdio_relay";
    EXPECT_EQ(entry->ignore, chain_root);
    if (chain_root) {
      // An assertion that ends the test here keeps the next line from dereferencing an empty
      // optional.
      ASSERT_TRUE(entry->ignore_message.has_value());
      EXPECT_EQ(*entry->ignore_message,
                "negative-control: long-running subprocess fixture deferred; positive assertion "
                "in handoff_child_defers_via_sentinel_exit_code");
    } else {
      EXPECT_FALSE(entry->ignore_message.has_value());
    }
    EXPECT_EQ(entry->should_panic, harness::ShouldPanic::no);
    EXPECT_EQ(entry->kind, harness::CheckKind::integration);
    EXPECT_NE(entry->run, nullptr);
  }
}

// The recorded file, line and columns must point at the check's name in its source file, since a
// failure report sends the reader there: the file as the project names it, whatever folder the
// program was built in, since that folder exists only where it was built.
// The reports' word on what a check runs (Entry::in_process, from the macro that defines it) and
// the registry's table of what it runs of the tool say the same: the checks that run nothing of it
// and are not ignored call the library here.
TEST(RegistryTest, TheChecksInThisProcessAreThoseThatRunNothingOfTheTool) {
  std::set<std::string_view> in_process;
  std::set<std::string> ignored;
  for (const harness::Entry* entry : registry()) {
    if (entry->in_process) in_process.insert(entry->name);
    if (entry->ignore) ignored.insert(std::string(entry->name));
  }
  std::set<std::string_view> running_nothing;
  for (const std::string_view name : checks_running(ToolRun::nothing)) {
    if (!ignored.contains(std::string(name))) running_nothing.insert(name);
  }
  EXPECT_EQ(in_process, running_nothing);
  EXPECT_EQ(in_process.size(), 4u);
}

TEST(RegistryTest, SourcePositionsPointAtTheCheckNamesInTheProject) {
  for (const auto* entry : registry()) {
    SCOPED_TRACE(std::string(entry->name));
    EXPECT_EQ(entry->source_path.rfind("src/checks/", 0), 0u) << entry->source_path;
    std::ifstream source{std::filesystem::path(PROJECT_SOURCE_DIR) / entry->source_path};
    ASSERT_TRUE(source) << entry->source_path;
    std::string line;
    for (std::size_t n = 0; n < entry->start_line; ++n) std::getline(source, line);
    ASSERT_EQ(entry->start_line, entry->end_line);
    ASSERT_GE(entry->start_col, 1u);
    ASSERT_GE(line.size(), entry->end_col);
    EXPECT_EQ(line.substr(entry->start_col - 1, entry->end_col - entry->start_col + 1),
              entry->name);
  }
}

}  // namespace
}  // namespace checks
