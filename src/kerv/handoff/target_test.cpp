#include "kerv/handoff/target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/testing/scratch.h"
#include "kerv/handoff/test_util.h"

namespace kerv {
namespace {

using base::testing::ScratchDir;
using base::testing::write_text;
using kerv::testing::manifest_for;

std::string nested(std::size_t depth, bool closed) {
  std::string text(depth, '[');
  if (closed) text.append(depth, ']');
  return text;
}

TEST(HandoffTargetTest, ReadsTheInstallPathOfShallowJsonOnly) {
  // Depth counts the manifest object itself: {"plugins":{"qel@mirvox":[{...}]}} is four deep.
  const std::string limit_deep = R"({"plugins":{"qel@mirvox":[{"installPath":"/q","x":)" +
                                 nested(MAX_MANIFEST_DEPTH - 4, true) + "}]}}";
  const std::string too_deep = R"({"plugins":{"qel@mirvox":[{"installPath":"/q","x":)" +
                               nested(MAX_MANIFEST_DEPTH - 3, true) + "}]}}";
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
      {"at the depth limit", limit_deep, "/q"},
      {"past the depth limit", too_deep, std::nullopt},
      {"a million open brackets", nested(1'000'000, false), std::nullopt},
      {"a million closed brackets", nested(1'000'000, true), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(install_path_from_manifest(row.text), row.expected);
  }
}

}  // namespace
}  // namespace kerv
