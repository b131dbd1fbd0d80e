#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace handoff {

// The canonical text of one path as the platform resolves it (every symbolic link followed),
// owned until release; unresolved when the path names no existing file or cannot be resolved.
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
