#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/own_program.h"
#include "base/testing/scratch.h"
#include "kerv/handoff/target.h"
#include "kerv/handoff/test_util.h"

// Finding the pending copy through a home's manifest, with the file kinds and modes of POSIX
// systems.
namespace kerv {
namespace {

using base::testing::ScratchDir;
using base::testing::write_text;
using kerv::testing::manifest_for;

// A home and an install directory beside it, each arranged by the test.
class HomeLayout {
 public:
  std::filesystem::path install_dir() const { return root_.path() / "install"; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path target() const { return install_dir() / "kerv.exe"; }
  void write_manifest(const std::string& text) { write_text(manifest_path(home()), text); }
  void install_copy(mode_t mode) {
    write_text(target(), "#!/bin/sh\n");
    std::filesystem::permissions(target(), static_cast<std::filesystem::perms>(mode));
  }
  std::optional<std::filesystem::path> pending() const {
    return find_pending_handoff(home(), base::program_file());
  }

 private:
  ScratchDir root_;
};

TEST(HandoffTargetTest, AnotherExecutableCopyIsPending) {
  HomeLayout layout;
  layout.install_copy(0755);
  layout.write_manifest(manifest_for(layout.install_dir().string()));
  EXPECT_EQ(layout.pending(), layout.target());
}

TEST(HandoffTargetTest, NothingIsPendingWithoutAUsableOtherCopy) {
  struct Row {
    const char* label;
    void (*arrange)(HomeLayout&);
  };
  const Row rows[] = {
      {"no manifest", [](HomeLayout& t) { t.install_copy(0755); }},
      {"no copy", [](HomeLayout& t) { t.write_manifest(manifest_for(t.install_dir().string())); }},
      {"copy not executable",
       [](HomeLayout& t) {
         t.install_copy(0644);
         t.write_manifest(manifest_for(t.install_dir().string()));
       }},
      {"kerv.exe is a directory",
       [](HomeLayout& t) {
         std::filesystem::create_directories(t.target());
         t.write_manifest(manifest_for(t.install_dir().string()));
       }},
      {"the running executable itself",
       [](HomeLayout& t) {
         std::filesystem::create_directories(t.install_dir());
         std::filesystem::create_symlink(base::program_file(), t.target());
         t.write_manifest(manifest_for(t.install_dir().string()));
       }},
      {"relative install path",
       [](HomeLayout& t) {
         t.install_copy(0755);
         t.write_manifest(manifest_for("install"));
       }},
      {"manifest is a FIFO",
       [](HomeLayout& t) {
         t.install_copy(0755);
         std::filesystem::create_directories(manifest_path(t.home()).parent_path());
         ::mkfifo(manifest_path(t.home()).c_str(), 0600);
       }},
      // Cut at the NUL, each of these names an executable file.
      {"install path ending in a NUL after a program",
       [](HomeLayout& t) {
         t.install_copy(0755);
         t.write_manifest(manifest_for(t.target().string() + "\\u0000"));
       }},
      {"install path with a NUL inside",
       [](HomeLayout& t) {
         t.install_copy(0755);
         t.write_manifest(manifest_for(t.target().string() + "\\u0000/elsewhere"));
       }},
      {"install path naming the running program before a NUL",
       [](HomeLayout& t) {
         t.write_manifest(manifest_for(base::program_file().string() + "\\u0000"));
       }},
      {"manifest is oversized",
       [](HomeLayout& t) {
         t.install_copy(0755);
         t.write_manifest(manifest_for(t.install_dir().string()) +
                          std::string(MAX_MANIFEST_BYTES, ' '));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HomeLayout layout;
    row.arrange(layout);
    EXPECT_EQ(layout.pending(), std::nullopt);
  }
  EXPECT_EQ(find_pending_handoff("", base::program_file()), std::nullopt);
}

}  // namespace
}  // namespace kerv
