/*
 * Builds whole-file replacement and the clean-up of leftovers on primitives that each system
 * implements itself. A replacement writes all its content to a NewFile and only then places it
 * under the final name, so a failed write leaves the old file as it was. Clean-up lists a
 * directory, picks names by their shape and lets remove_if_abandoned_at decide whether a writer
 * still holds the file. Names made here must keep the shape recognized here, or leftovers would
 * stay.
 */
#include "kerv/os/file_io.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/own_program.h"
#include "kerv/os/standard_streams.h"

// What the file primitives do the same way on every system; the system calls are in
// file_io-*.cpp.
namespace kerv {

namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kerv file"; }
  std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::symbolic_link:
        return "is a symbolic link, which kerv does not follow";
      case FileError::not_directory:
        return "is not a directory";
      case FileError::not_regular_file:
        return "is not a regular file";
      case FileError::foreign_owner:
        return "belongs to another user, who could not read a file made here";
      case FileError::stopped:
        return "stopped by a signal";
    }
    return "unknown fault";
  }
};

}  // namespace

const std::error_category& file_category() noexcept {
  // One instance must serve all callers, because error categories compare by address.
  static const FileCategory category;
  return category;
}

std::string make_temp_name() {
  static std::atomic<unsigned> counter{0};
  const auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter separates names when the clock does not: process 12 asking twice at clock
  // 1000000010 gets suffixes 12-0-3 and 12-1-3.
  return std::string(NewFile::TEMP_PREFIX) + std::to_string(base::current_process_id()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(clock % 1000000007ULL);
}

bool is_temporary_name(std::string_view name) noexcept {
  if (name.starts_with(NewFile::TEMP_PREFIX)) return true;
  constexpr std::size_t SUFFIX = 7;  // ".XXXXXX"
  // At least nine characters: a dot, one more character and the suffix. ".info.json.Ab3xYz" has
  // 17, so its second dot is looked for at index 10.
  if (name.size() <= SUFFIX + 1 || name.front() != '.' || name[name.size() - SUFFIX] != '.')
    return false;
  return std::all_of(name.end() - (SUFFIX - 1), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// The source is left with no directory and an empty name, so only one object refers to the
// temporary.
NewFile::NewFile(NewFile&& other) noexcept
    : dir_(std::exchange(other.dir_, NO_NATIVE_HANDLE)),
      handle_(std::move(other.handle_)),
      temp_name_(std::exchange(other.temp_name_, {})) {}

std::error_code replace_file_at(NativeHandle dir, const std::string& name, std::string_view content,
                                unsigned mode) {
  std::error_code error;
  auto file = NewFile::create(dir, mode, error);
  if (!file) return error;
  if (auto write_error = write_all(file->handle(), content)) return write_error;
  return file->place(dir, name);
}

std::size_t remove_stale_temporaries(NativeHandle dir) {
  std::error_code error;
  const auto names = list_directory(dir, error);
  if (!names) return 0;
  std::size_t removed = 0;
  for (const auto& name : *names) {
    // The name test runs first, so a file of another shape is never tried for removal.
    if (is_temporary_name(name) && remove_if_abandoned_at(dir, name)) ++removed;
  }
  return removed;
}

}  // namespace kerv
