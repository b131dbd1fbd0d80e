/*
 * Checks is_same_file on a POSIX system against real files, directories and links made in scratch
 * directories. The cases follow the function's two stages: equal text answers true at once, and
 * otherwise both paths must resolve through realpath and their canonical texts must match. Most
 * tables go through expect_rows, which asks each pair in both orders, so a path that fails to
 * resolve is tried on either side.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/scratch.h"
#include "handoff/handoff.h"
#include "handoff/test_util.h"

namespace handoff {
namespace {

namespace fs = std::filesystem;
using base::testing::ScratchDir;
using base::testing::write_text;
using testing::expect_rows;

// The empty pair belongs here too: realpath fails on an empty path, so equal text alone makes it
// true.
TEST(SameFileTest, EqualPathTextSettlesWithoutTheFileSystem) {
  // Nothing exists at these paths, so only the literal comparison can answer true.
  expect_rows({
      {"same missing path", "/some/path/kerv.exe", "/some/path/kerv.exe", true},
      {"trailing and doubled separators", "/some//path/kerv.exe/", "/some/path/kerv.exe", true},
      {"inner dot", "/nonexistent/./kerv.exe", "/nonexistent/kerv.exe", true},
      {"two empty paths", "", "", true},
  });
}

TEST(SameFileTest, PathsThatCannotBothBeResolvedAreNotTheSame) {
  ScratchDir scratch;
  const fs::path file = scratch.path() / "kerv.exe";
  write_text(file, "kerv");
  const fs::path dangling = scratch.path() / "dangling";
  fs::create_symlink(scratch.path() / "gone", dangling);
  // A link that points to itself can never be followed to an end, so realpath fails on it.
  const fs::path loop = scratch.path() / "loop";
  fs::create_symlink(loop, loop);
  // Each pair differs as text, or the first stage would answer true; that is why the loop is
  // paired with loop/".." and not with itself. The "nowhere" row is false because realpath needs
  // each directory to exist before it applies "..". In the NUL row, the text before the NUL names
  // the existing file, so cutting the name there would wrongly give true.
  expect_rows({
      {"two missing paths", "/nonexistent/a/kerv.exe", "/nonexistent/b/kerv.exe", false},
      {"two missing paths in an existing directory", scratch.path() / "a", scratch.path() / "b",
       false},
      {"one missing, one existing", scratch.path() / "missing", file, false},
      {"missing parent of an existing name", scratch.path() / "nowhere" / ".." / "kerv.exe", file,
       false},
      {"empty path and an existing file", "", file, false},
      {"dangling symbolic link and its missing target", dangling, scratch.path() / "gone", false},
      {"symbolic link loop", loop, loop / "..", false},
      {"name cut short by a NUL byte", fs::path(file.string() + std::string(1, '\0') + "x"), file,
       false},
  });
}

TEST(SameFileTest, DifferentPathsToOneFileResolveToTheSameFile) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "dir";
  fs::create_directories(dir / "sub");
  const fs::path file = dir / "kerv.exe";
  write_text(file, "kerv");
  const fs::path link = scratch.path() / "link.exe";
  fs::create_symlink(file, link);
  const fs::path dir_link = scratch.path() / "dir_link";
  fs::create_directory_symlink(dir, dir_link);

  // Built from the current directory, which the test must not change: other tests run alongside.
  std::error_code error;
  const fs::path relative = fs::relative(file, error);
  ASSERT_FALSE(error) << error.message();
  // An absolute result could equal the file's own text, and the first row would then pass without
  // resolving anything.
  ASSERT_TRUE(relative.is_relative()) << relative;

  // Appending "" to dir_link adds a trailing separator. In the last row both sides exist, so its
  // false comes from differing canonical texts and not from a failed resolution.
  expect_rows({
      {"relative and absolute", relative, file, true},
      {"symbolic link and its target", link, file, true},
      {"through a linked directory", dir_link / "kerv.exe", file, true},
      {"dot-dot path", dir / "sub" / ".." / "kerv.exe", file, true},
      {"directory and its dot-dot form", dir / "sub" / "..", dir, true},
      {"directory with and without separator", dir_link / "", dir, true},
      {"two different files", file, dir / "sub", false},
  });
}

TEST(SameFileTest, HardLinksWithDifferentCanonicalPathsAreDifferentFiles) {
  ScratchDir scratch;
  const fs::path first = scratch.path() / "first.exe";
  const fs::path second = scratch.path() / "second.exe";
  write_text(first, "kerv");
  fs::create_hard_link(first, second);
  // Shows that both names do reach one file, so the false answers below come from comparing paths:
  // realpath leaves each hard link under its own name.
  ASSERT_TRUE(fs::equivalent(first, second));
  EXPECT_FALSE(is_same_file(first, second));
  EXPECT_FALSE(is_same_file(second, first));
}

}  // namespace
}  // namespace handoff
