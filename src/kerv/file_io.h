#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/unique_handle.h"

// Small file primitives that the rest of kerv builds on: bounded reads that never block,
// whole-file replacement in one rename, and access below a directory descriptor that never follows
// a link.
namespace kerv {

// Faults of what kerv finds in its own directories, with messages fit to follow a path.
enum class SpoolError {
  symbolic_link = 1,  // a link where kerv's own file or directory must be
  not_directory,
  not_regular_file,
  not_message_id,  // a cursor that holds no message id
  ids_exhausted,   // no name sorts after the inbox's last one
  foreign_inbox,   // the inbox belongs to another user, who could not read the message
  stopped,         // a stop signal ended a wait
  listener_live,   // another live process holds the listener
};
const std::error_category& spool_category() noexcept;
inline std::error_code make_error_code(SpoolError error) noexcept {
  return {static_cast<int>(error), spool_category()};
}

}  // namespace kerv

template <>
struct std::is_error_code_enum<kerv::SpoolError> : std::true_type {};

namespace kerv {

// Owns one file descriptor and closes it when released. Move-only.
using UniqueFd = base::UniqueFd;

// The whole content of path when it is a regular file of at most max_bytes. Nothing for a missing,
// unreadable, non-regular (FIFO, device, directory) or larger file. Never blocks on a FIFO.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// Writes all of text to fd, retrying partial writes and interruptions. A descriptor that its
// opener left non-blocking (a pipe shared with a launcher) is waited on for room, not failed.
std::error_code write_all(int fd, std::string_view text);

// Opens directory name below dir without following a link; with create, makes it first when it is
// missing. A link or another kind of file there is an error (SpoolError), never followed.
UniqueFd open_directory_at(int dir, const std::string& name, bool create, std::error_code& error);

// The whole content of name below dir when it is a regular file of at most max_bytes (larger:
// file_too_large). A link or another kind of file is an error; nothing is followed or opened
// that could block or act on a device.
std::optional<std::string> read_file_at(int dir, const std::string& name, std::size_t max_bytes,
                                        std::error_code& error);

// A file being written that gets its name only when it is complete: an unnamed file where the
// system has them, else a temporary name (TEMP_PREFIX...) that is locked while its owner lives, so
// that remove_stale_temporaries can tell abandoned ones. Removed unless placed. Move-only.
class NewFile {
 public:
  static constexpr std::string_view TEMP_PREFIX = ".kerv-tmp-";

  // Starts a file in dir with permission bits mode.
  static std::optional<NewFile> create(int dir, mode_t mode, std::error_code& error);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  int fd() const noexcept { return fd_.get(); }
  // Syncs the content and renames the file to name below target_dir, replacing what is there.
  std::error_code place(int target_dir, const std::string& name);

 private:
  NewFile(int dir, UniqueFd fd, std::string temp_name)
      : dir_(dir), fd_(std::move(fd)), temp_name_(std::move(temp_name)) {}
  std::error_code name_it();
  int dir_ = -1;  // borrowed: the caller keeps it open
  UniqueFd fd_;
  std::string temp_name_;  // empty while the file has no name
};

// Replaces name below dir with content in one rename (see NewFile).
std::error_code replace_file_at(int dir, const std::string& name, std::string_view content,
                                mode_t mode = 0600);

// Removes the temporaries below dir that no live writer holds: NewFile's, and the
// ".{file}.XXXXXX" ones of earlier versions. How many were removed.
std::size_t remove_stale_temporaries(int dir);

// Removes name below dir and, when it is a directory, everything below it, without following a
// link out of it.
std::error_code remove_tree_at(int dir, const std::string& name);

// The names of the entries of directory dir (not "." and ".."); dir is not moved.
std::optional<std::vector<std::string>> list_directory(int dir, std::error_code& error);

// Takes an exclusive flock on fd. With stop_fd of 0 or more the wait ends with SpoolError::stopped
// as soon as stop_fd is readable, so a stop signal is never held up by another process's lock.
std::error_code lock_exclusive(int fd, int stop_fd);

}  // namespace kerv
