/*
 * Each row spoils one thing about an otherwise usable home, through a permission, a link or a
 * FIFO, and then expects that nothing is pending. Every row gets a fresh layout, so none sees what
 * another arranged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/own_program.h"
#include "kerv/handoff/target.h"
#include "kerv/handoff/test_util.h"

// Finding the pending copy, with what only POSIX systems have: execute permission, symbolic links
// and FIFOs.
namespace kerv {
namespace {

using kerv::testing::HomeLayout;
using kerv::testing::manifest_for;

TEST(HandoffTargetPosixTest, NothingIsPendingWithoutAUsableOtherCopy) {
  struct Row {
    const char* label;
    void (*arrange)(HomeLayout&);
  };
  const Row rows[] = {
      {"copy not executable",
       [](HomeLayout& t) {
         t.install_copy();
         // Mode 0644 takes away every execute bit but leaves the file readable, so only the
         // execute check can turn it down.
         std::filesystem::permissions(t.target(), static_cast<std::filesystem::perms>(0644));
         t.write_manifest(manifest_for(t.install_text()));
       }},
      {"the running executable through a link",
       [](HomeLayout& t) {
         std::filesystem::create_directories(t.install_dir());
         // The link's path differs from the running program's, so comparing names would take it
         // for another copy; the files themselves must be compared.
         std::filesystem::create_symlink(base::program_file(), t.target());
         t.write_manifest(manifest_for(t.install_text()));
       }},
      {"manifest is a FIFO",
       [](HomeLayout& t) {
         t.install_copy();
         std::filesystem::create_directories(manifest_path(t.home()).parent_path());
         // Nothing writes to this FIFO, so a blocking open would hang the test instead of failing
         // it.
         ASSERT_EQ(::mkfifo(manifest_path(t.home()).c_str(), 0600), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HomeLayout layout;
    row.arrange(layout);
    EXPECT_EQ(layout.pending(), std::nullopt);
  }
}

}  // namespace
}  // namespace kerv
