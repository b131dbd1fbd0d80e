#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "handoff/path_equality.h"

// What is_same_file needs from the platform.
namespace handoff {

// Literal equality (literal_path_equal under NATIVE_PATH_SYNTAX) of the two paths' own texts.
bool literal_native_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// The canonical text of one path as the platform resolves it (every symbolic link and junction
// followed), owned until release, in the form literal_path_equal reads; unresolved when the path
// names no existing file or directory, or cannot be resolved.
class CanonicalPath {
 public:
  explicit CanonicalPath(const std::filesystem::path& path) noexcept;

  bool resolved() const noexcept { return text_ != nullptr; }
  std::string_view text() const noexcept {
    return text_ ? std::string_view(text_.get()) : std::string_view();
  }

 private:
  struct Release {
    void operator()(char* text) const noexcept;
  };
  std::unique_ptr<char, Release> text_;
};

}  // namespace handoff
