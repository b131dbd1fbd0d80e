#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// Small file primitives that the rest of kerv builds on: bounded reads that never block, and
// whole-file replacement in one rename.
namespace kerv {

// Owns one file descriptor and closes it when released. Move-only.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// The whole content of path when it is a regular file of at most max_bytes. Nothing for a missing,
// unreadable, non-regular (FIFO, device, directory) or larger file. Never blocks on a FIFO.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// Replaces path with content in one rename, so a reader sees the old file or the whole new one. The
// temporary file is made in temp_dir (which must be on path's file system) and synced before the
// rename; it is removed again on any failure.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                      const std::filesystem::path& temp_dir);
inline std::error_code write_file_atomically(const std::filesystem::path& path,
                                             std::string_view content) {
  return write_file_atomically(path, content, path.parent_path());
}

// Creates path as an empty file, or truncates it.
std::error_code write_empty_file(const std::filesystem::path& path);

// Writes all of text to fd, retrying partial writes and interruptions.
std::error_code write_all(int fd, std::string_view text);

}  // namespace kerv
