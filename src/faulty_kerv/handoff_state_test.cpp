#include "faulty_kerv/handoff_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "base/testing/scratch.h"

namespace faulty_kerv {
namespace {

namespace fs = std::filesystem;
using base::testing::ScratchDir;
using base::testing::write_text;

// The manifest naming dir, with the characters a JSON string must escape escaped.
std::string manifest_naming(const fs::path& dir) {
  std::string text;
  for (const char c : base::path_text(dir)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return R"({"plugins":{"qel@mirvox":[{"installPath":")" + text + R"("}]}})";
}

// The double reads the manifest as kerv must, unless a fault of its reading says otherwise: the
// self-test's rows rest on each of these states.
TEST(HandoffStateTest, ReadsTheManifestAsItsFaultSays) {
  ScratchDir scratch;
  const fs::path running = scratch.path() / "running" / "kerv.exe";
  write_text(running, "running");
  const fs::path copy_dir = scratch.path() / "copy";
  write_text(copy_dir / "kerv.exe", "copy");
  const fs::path empty_dir = scratch.path() / "empty";
  fs::create_directories(empty_dir);

  struct Row {
    std::string_view name;
    std::optional<std::string> manifest;
    Fault fault;
    Manifest expected;
  };
  const Row rows[] = {
      {"no manifest", std::nullopt, Fault::none, Manifest::missing},
      {"not JSON", "NOT JSON", Fault::none, Manifest::unusable},
      {"no plugin", R"({"plugins":{"other@mp":[{"installPath":"/x"}]}})", Fault::none,
       Manifest::unusable},
      {"no kerv.exe", manifest_naming(empty_dir), Fault::none, Manifest::no_binary},
      {"its own kerv.exe", manifest_naming(running.parent_path()), Fault::none,
       Manifest::own_binary},
      {"a copy", manifest_naming(copy_dir), Fault::none, Manifest::pending},
      {"no kerv.exe, taken as pending", manifest_naming(empty_dir),
       Fault::empty_install_dir_pending, Manifest::pending},
      {"its own, taken as pending", manifest_naming(running.parent_path()),
       Fault::own_binary_pending, Manifest::pending},
      {"its own through '..'", manifest_naming(running.parent_path() / ".." / "running"),
       Fault::none, Manifest::own_binary},
      {"its own through '..', told by text",
       manifest_naming(running.parent_path() / ".." / "running"), Fault::same_file_by_path_text,
       Manifest::pending},
      {"its own with a trailing separator, told by text",
       manifest_naming(running.parent_path() / ""), Fault::same_file_by_path_text,
       Manifest::own_binary},
      {"a copy, told by text", manifest_naming(copy_dir), Fault::same_file_by_path_text,
       Manifest::pending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path manifest = scratch.path() / (std::string(row.name) + ".json");
    if (row.manifest) write_text(manifest, *row.manifest);
    const HandoffState state = read_handoff_state(manifest, running, row.fault);
    EXPECT_EQ(state.manifest, row.expected);
    if (row.expected == Manifest::pending) {
      EXPECT_EQ(state.target.filename(), "kerv.exe");
    }
  }
}

}  // namespace
}  // namespace faulty_kerv
