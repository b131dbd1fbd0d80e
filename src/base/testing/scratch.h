#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the unit tests of every module arrange their files with.
namespace base::testing {

// A fresh directory, private to the user, directly under parent (the system's temporary directory
// unless given), removed with everything in it on release. Throws std::system_error when none can
// be made.
class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::filesystem::path& parent);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const noexcept { return path_; }
  // The names of the entries in it (UTF-8 on Windows), sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// Replaces file with text, making its directory first when it is missing.
void write_text(const std::filesystem::path& file, std::string_view text);

// The whole content of file; empty when it cannot be read (base::read_text for programs).
std::string read_text(const std::filesystem::path& file);

// How many entries directory dir holds.
std::size_t entry_count(const std::filesystem::path& dir);

}  // namespace base::testing
