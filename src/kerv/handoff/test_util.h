#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/own_program.h"
#include "base/path_text.h"
#include "base/testing/scratch.h"
#include "kerv/handoff/target.h"

// What the tests of finding the pending copy arrange, on every platform.
namespace kerv::testing {

// A manifest whose qel@mirvox record names install_path (escaped as JSON string content), followed
// by raw_tail pasted in as it is, so that a test can write escapes such as \u0000 after the path.
inline std::string manifest_for(const std::string& install_path, const std::string& raw_tail = "") {
  const std::string quoted = nlohmann::json(install_path).dump();
  return R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":)" +
         quoted.substr(0, quoted.size() - 1) + raw_tail +
         R"(","version":"test-bin-b","scope":"user"}]}})";
}

// A home and an install directory beside it, each arranged by the test, and the running copy that
// asks for the pending one (this program unless the test names another).
class HomeLayout {
 public:
  std::filesystem::path install_dir() const { return root_.path() / "install"; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path target() const { return install_dir() / "kerv.exe"; }
  // The install directory and the copy in it as a manifest names them.
  std::string install_text() const { return base::path_text(install_dir()); }
  std::string target_text() const { return base::path_text(target()); }

  void write_manifest(const std::string& text) {
    base::testing::write_text(manifest_path(home()), text);
  }
  // A copy that this user may run.
  void install_copy() {
    base::testing::write_text(target(), "#!/bin/sh\n");
    using std::filesystem::perms;
    std::filesystem::permissions(target(), perms::owner_all | perms::group_read |
                                               perms::group_exec | perms::others_read |
                                               perms::others_exec);
  }
  void run_as(std::filesystem::path running) { running_ = std::move(running); }

  std::optional<std::filesystem::path> pending() const {
    return find_pending_handoff(home(), running_);
  }

 private:
  base::testing::ScratchDir root_;
  std::filesystem::path running_ = base::program_file();
};

}  // namespace kerv::testing
