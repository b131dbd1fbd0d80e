/*
 * Checks read_handoff_state and mended_json against tables that pair an input with its expected
 * result. The three reading tests build real folders in a scratch directory and read a row's
 * manifest file under the row's fault, so file reading, JSON parsing, the choice of record and the
 * same-file test run together. The mending test works on text alone. The loops carry on after a
 * failed EXPECT, so SCOPED_TRACE is what tells which row a failure came from.
 */
#include "faulty_kerv/handoff_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "base/testing/scratch.h"
#include "support/fixtures.h"

namespace faulty_kerv {
namespace {

namespace fs = std::filesystem;
using base::testing::ScratchDir;
using base::testing::write_text;

// The manifest naming dir.
std::string manifest_naming(const fs::path& dir) {
  // The quotes around the path stand in this literal, so json_path_text has to yield the inside of
  // a JSON string. The version key is left out because only Fault::version_2_required looks for
  // it.
  return R"({"plugins":{"qel@mirvox":[{"installPath":")" + support::json_path_text(dir) +
         R"("}]}})";
}

// The running program and the folders that the manifests name: two hold a copy, one none.
struct Folders {
  // Declared first because the paths below are initialised from it, and members are initialised in
  // declaration order.
  ScratchDir scratch;
  // Named kerv.exe like the target a manifest leads to, so a manifest that names its parent folder
  // reaches the running program itself.
  fs::path running = scratch.path() / "running" / "kerv.exe";
  fs::path copy = scratch.path() / "copy";
  // A second folder with a kerv.exe in it, so that a test with two usable records can tell by the
  // folder which one was taken.
  fs::path other_copy = scratch.path() / "other";
  fs::path empty = scratch.path() / "empty";

  Folders() {
    write_text(running, "running");
    write_text(copy / "kerv.exe", "copy");
    write_text(other_copy / "kerv.exe", "copy");
    fs::create_directories(empty);
  }
};

// The double reads the manifest as kerv must, unless a fault of its reading says otherwise: the
// self-test's rows rest on each of these states.
TEST(HandoffStateTest, ReadsTheManifestAsItsFaultSays) {
  const Folders folders;
  const ScratchDir& scratch = folders.scratch;
  const fs::path& running = folders.running;
  const fs::path& copy_dir = folders.copy;
  const fs::path& empty_dir = folders.empty;

  struct Row {
    std::string_view name;
    // No value means no file is written, which gives Manifest::missing; a file with useless text
    // gives Manifest::unusable instead.
    std::optional<std::string> manifest;
    Fault fault;
    Manifest expected;
  };
  // The rows through '..' share one manifest: running/../running/kerv.exe is the running file to
  // the same-file rule, but its components differ from running/kerv.exe, so the comparison by text
  // calls it pending. A trailing separator adds no component once kerv.exe is joined on, so there
  // the text comparison still finds its own binary.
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
    // A file for each row keeps the row without a manifest from finding one that another row
    // wrote.
    const fs::path manifest = scratch.path() / (std::string(row.name) + ".json");
    if (row.manifest) write_text(manifest, *row.manifest);
    const HandoffState state = read_handoff_state(manifest, running, row.fault);
    EXPECT_EQ(state.manifest, row.expected);
    if (row.expected == Manifest::pending) {
      EXPECT_EQ(state.target.filename(), "kerv.exe");
    }
  }
}

// The faults of the manifest rule: each reads one shape of the manifest its own wrong way, and the
// sound reading of the same shape is the first row of its pair.
TEST(HandoffStateTest, ReadsTheManifestRuleAsItsFaultSays) {
  const Folders folders;
  const fs::path& running = folders.running;
  const fs::path& a = folders.copy;
  const fs::path& b = folders.other_copy;
  // {a}, {b} and {none} stand for the folders.
  auto built = [&](std::string text) {
    // Rows are written before the scratch paths are put in, so they can stay plain literals; the
    // text is taken by value and the row keeps its symbols.
    const std::pair<std::string_view, fs::path> named[] = {
        {"{a}", a}, {"{b}", b}, {"{none}", folders.empty}};
    for (const auto& [symbol, dir] : named) {
      // The search starts again from the front after each replacement, so it ends only if the
      // inserted path does not itself contain the symbol.
      for (std::size_t at = text.find(symbol); at != std::string::npos; at = text.find(symbol)) {
        text.replace(at, symbol.size(), support::json_path_text(dir));
      }
    }
    return text;
  };
  // Takes the inside of the records array as raw text, commas included, which lets a row leave a
  // trailing comma there.
  auto records = [](std::string_view list) {
    return R"({"version":2,"plugins":{"qel@mirvox":[)" + std::string(list) + "]}}";
  };
  // Still holds the symbol {a}; it becomes a path only when the row that uses it goes through
  // built.
  const std::string naming_a = records(R"({"installPath":"{a}"})");

  struct Row {
    std::string_view name;
    std::string manifest;
    Fault fault;
    Manifest expected;
    std::optional<fs::path> dir = std::nullopt;  // the folder of a pending target
  };
  // With a repeated key the parser keeps the last value, so "path twice" reaches {a}, while the
  // fault that keeps the first reaches {none} and finds no kerv.exe. "No path first" is unusable
  // because the sound rule stops at the first record, even though the second names a copy. In
  // "inside an array" two array levels are peeled off before the object is reached.
  const Row rows[] = {
      {"two copies", records(R"({"installPath":"{a}"},{"installPath":"{b}"})"), Fault::none,
       Manifest::pending, a},
      {"two copies, the last taken", records(R"({"installPath":"{a}"},{"installPath":"{b}"})"),
       Fault::last_record_taken, Manifest::pending, b},
      {"no path first", records(R"({"version":"1"},{"installPath":"{b}"})"), Fault::none,
       Manifest::unusable},
      {"no path first, passed over", records(R"({"version":"1"},{"installPath":"{b}"})"),
       Fault::record_without_install_path_passed_over, Manifest::pending, b},
      {"empty path first, passed over", records(R"({"installPath":""},{"installPath":"{b}"})"),
       Fault::record_without_install_path_passed_over, Manifest::pending, b},
      {"no kerv.exe first", records(R"({"installPath":"{none}"},{"installPath":"{b}"})"),
       Fault::none, Manifest::no_binary},
      {"no kerv.exe first, passed over",
       records(R"({"installPath":"{none}"},{"installPath":"{b}"})"),
       Fault::record_without_kerv_passed_over, Manifest::pending, b},
      {"id in capitals", R"({"plugins":{"QEL@mirvox":[{"installPath":"{a}"}]}})", Fault::none,
       Manifest::unusable},
      {"id in capitals, any case", R"({"plugins":{"QEL@mirvox":[{"installPath":"{a}"}]}})",
       Fault::keys_in_any_letter_case, Manifest::pending, a},
      {"key in capitals, any case", records(R"({"InstallPath":"{a}"})"),
       Fault::keys_in_any_letter_case, Manifest::pending, a},
      {"path twice", records(R"({"installPath":"{none}","installPath":"{a}"})"), Fault::none,
       Manifest::pending, a},
      {"path twice, the first kept", records(R"({"installPath":"{none}","installPath":"{a}"})"),
       Fault::first_of_repeated_keys_kept, Manifest::no_binary},
      {"a comment", R"({"plugins":/* x */{"qel@mirvox":[{"installPath":"{a}"}]}})", Fault::none,
       Manifest::unusable},
      {"a comment, ignored", R"({"plugins":/* x */{"qel@mirvox":[{"installPath":"{a}"}]}})",
       Fault::json_comments_ignored, Manifest::pending, a},
      {"text after, read to the first value", naming_a + " x", Fault::json_read_to_first_value,
       Manifest::pending, a},
      {"a trailing comma, mended", records(R"({"installPath":"{a}"},)"), Fault::json_mended,
       Manifest::pending, a},
      {"records an object", R"({"plugins":{"qel@mirvox":{"installPath":"{a}"}}})", Fault::none,
       Manifest::unusable},
      {"records an object, either way", R"({"plugins":{"qel@mirvox":{"installPath":"{a}"}}})",
       Fault::containers_either_way, Manifest::pending, a},
      {"inside an array, either way", "[[" + naming_a + "]]", Fault::containers_either_way,
       Manifest::pending, a},
      {"no version", R"({"plugins":{"qel@mirvox":[{"installPath":"{a}"}]}})", Fault::none,
       Manifest::pending, a},
      {"no version, 2 required", R"({"plugins":{"qel@mirvox":[{"installPath":"{a}"}]}})",
       Fault::version_2_required, Manifest::unusable},
      {"an empty path", records(R"({"installPath":""})"), Fault::none, Manifest::unusable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path manifest = folders.scratch.path() / "manifest.json";
    // Every row here has a text and writes it before reading, so one file name serves them all.
    write_text(manifest, built(row.manifest));
    const HandoffState state = read_handoff_state(manifest, running, row.fault);
    EXPECT_EQ(state.manifest, row.expected);
    if (row.dir) {
      // Both folders hold a copy, so the pending state alone would not show whether the first or
      // the last record was taken.
      EXPECT_EQ(state.target, *row.dir / "kerv.exe");
    }
    // Only the faults for empty and deep manifests set crashed, and neither is in this table.
    EXPECT_FALSE(state.crashed);
  }
}

// What no sound reading does with a manifest it cannot use, a fault of the double does.
TEST(HandoffStateTest, BreaksDownOnlyWhereItsFaultSays) {
  const Folders folders;
  const ScratchDir& scratch = folders.scratch;
  const fs::path& running = folders.running;
  const fs::path manifest = scratch.path() / "manifest.json";
  const fs::path folder = scratch.path() / "folder.json";
  // A folder at the manifest's path cannot be read as a file yet exists, which is what sets
  // unreadable apart from missing.
  fs::create_directories(folder);
  const fs::path big = scratch.path() / "big.json";
  // The 14 characters of JSON and 4,194,305 spaces make 4,194,319 bytes, 15 over the reader's
  // bound of 4,194,304. Trailing spaces are valid JSON, so the unbounded reading parses the text
  // and ends as unusable only for want of the plugin's key.
  write_text(big, R"({"plugins":{}})" + std::string((std::size_t{4} << 20) + 1, ' '));
  // Nests 20,000 deep, twice the depth past which the crashing fault reports a crash. It is valid
  // JSON, but an array at the top, so a sound reading finds no plugins in it.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');

  struct Row {
    std::string_view name;
    fs::path file;
    std::optional<std::string> text;
    Fault fault;
    Manifest expected;
    bool crashed;
  };
  // A crash is only flagged and the reading goes on, so the crashing rows expect unusable as well.
  // Inside a string the brackets do not count, so that row has a depth of 0.
  const Row rows[] = {
      {"empty", manifest, "", Fault::none, Manifest::unusable, false},
      {"empty, crashing", manifest, "", Fault::empty_manifest_crashes, Manifest::unusable, true},
      {"deep", manifest, deep, Fault::none, Manifest::unusable, false},
      {"deep, crashing", manifest, deep, Fault::deep_manifest_crashes, Manifest::unusable, true},
      {"deep in a string, not crashing", manifest, "\"" + deep + "\"", Fault::deep_manifest_crashes,
       Manifest::unusable, false},
      {"a folder", folder, std::nullopt, Fault::none, Manifest::unreadable, false},
      {"oversized", big, std::nullopt, Fault::none, Manifest::missing, false},
      {"oversized, read whole", big, std::nullopt, Fault::manifest_size_unbounded,
       Manifest::unusable, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The folder and the oversized file were prepared above and must stay as they are, so their
    // rows carry no text.
    if (row.text) write_text(row.file, *row.text);
    const HandoffState state = read_handoff_state(row.file, running, row.fault);
    EXPECT_EQ(state.manifest, row.expected);
    EXPECT_EQ(state.crashed, row.crashed);
  }
}

TEST(HandoffStateTest, MendsWhatAForgivingReaderMends) {
  // In the row with the // comment, the space and the newline around it are copied at first, then
  // trimmed when the closing brace arrives. In +02 the plus sign and the zero before a digit go,
  // leaving 2, while -0.5 and 0 keep their zero because no digit follows it. The cut-off text gets
  // its string closed first, then }, ] and }, innermost first. In the last row the first closing
  // brace empties the stack of open brackets, which ends the loop before x.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"a":[1,"x\"y",true,null]})", R"({"a":[1,"x\"y",true,null]})"},
      {"{'a':'it\"s'}", R"({"a":"it\"s"})"},
      {"{a:b}", R"({"a":"b"})"},
      {R"({"a":[1,2,],})", R"({"a":[1,2]})"},
      {"{\"a\":1 // note\n}", R"({"a":1})"},
      {R"({"a":/* note */1})", R"({"a":1})"},
      {R"({"a":+02,"b":-0.5,"c":0})", R"({"a":2,"b":-0.5,"c":0})"},
      {R"({"a":[{"b":"c)", R"({"a":[{"b":"c"}]})"},
      {R"({"a":1} x {"b":2})", R"({"a":1})"},
  };
  for (const auto& [text, mended] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(mended_json(text), mended);
  }
}

}  // namespace
}  // namespace faulty_kerv
