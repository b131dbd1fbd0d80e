#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/native_handle.h"

// Small file primitives that the spool builds on: bounded reads that never block, whole-file
// replacement in one rename, and access below a directory descriptor (a directory handle on
// Windows) that never follows a link. Every file system call of the spool goes through here.
namespace kerv {

// Faults of what kerv finds where it expects its own files, with messages fit to follow a path.
enum class FileError {
  symbolic_link = 1,  // a link where kerv's own file or directory must be
  not_directory,
  not_regular_file,
  foreign_owner,  // the directory belongs to another user, who could not read a file made here
  stopped,        // the stop handle ended a wait
};
const std::error_category& file_category() noexcept;
inline std::error_code make_error_code(FileError error) noexcept {
  return {static_cast<int>(error), file_category()};
}

}  // namespace kerv

template <>
struct std::is_error_code_enum<kerv::FileError> : std::true_type {};

namespace kerv {

// Owns one descriptor (a HANDLE on Windows) and closes it when released. Move-only.
using base::NativeHandle;
using base::NO_NATIVE_HANDLE;
using base::UniqueNative;

// The whole content of path when it is a regular file of at most max_bytes. Nothing for a missing,
// unreadable, non-regular (FIFO, device, directory) or larger file. Never blocks on a FIFO.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// Whether the system reserves name for a device whatever directory it is in (Windows: CON, NUL,
// COM1... with any extension, and names that end in a dot or a space, which it would strip), so
// that no file of that name can be made. Never on POSIX systems.
bool is_reserved_file_name(std::string_view name) noexcept;

// Opens directory path, following links: the user's own choice of a directory (QEL_HOME).
UniqueNative open_directory(const std::filesystem::path& path, std::error_code& error);

// Opens directory name below dir without following a link; with create, makes it first when it is
// missing. A link or another kind of file there is an error (FileError), never followed.
UniqueNative open_directory_at(NativeHandle dir, const std::string& name, bool create,
                               std::error_code& error);

// The whole content of name below dir when it is a regular file of at most max_bytes (larger:
// file_too_large). A link or another kind of file is an error (FileError); nothing is followed or
// opened that could block or act on a device.
std::optional<std::string> read_file_at(NativeHandle dir, const std::string& name,
                                        std::size_t max_bytes, std::error_code& error);

// What an entry below a directory is, without following it.
enum class EntryKind { missing, regular, directory, link, other };
// Nothing, with error set, when the entry cannot be looked at (missing is not an error).
std::optional<EntryKind> entry_kind_at(NativeHandle dir, const std::string& name,
                                       std::error_code& error);

// Removes the file (or link) name below dir; a missing one is no_such_file_or_directory.
std::error_code remove_file_at(NativeHandle dir, const std::string& name);

// Makes the empty file name below dir, failing (file_exists) when anything is there already, and
// keeps it open so that it can be told from a later file of the same name.
UniqueNative create_new_file_at(NativeHandle dir, const std::string& name, std::error_code& error);

// Removes name below dir only while it is still the file open at file. Whether it did.
bool remove_if_same_file_at(NativeHandle dir, const std::string& name, NativeHandle file) noexcept;

// Opens (making it when missing) the lock file name below dir without following a link or
// blocking; anything but a regular file there is an error.
UniqueNative open_lock_file_at(NativeHandle dir, const std::string& name, std::error_code& error);

// A new handle of dir's own that its lock is taken on: the directory itself where the system locks
// directories, else a lock file in it (Windows locks only files). Not inherited by children.
UniqueNative open_directory_lock(NativeHandle dir, std::error_code& error);

// A second handle of what handle is open on, not inherited by children.
UniqueNative duplicate_handle(NativeHandle handle, std::error_code& error);

// Whether a file made here could be read by the owner of directory dir: foreign_owner when dir
// belongs to another user and this process cannot give files away.
std::error_code check_owner_can_read(NativeHandle dir);
// Gives file to the owner of directory dir when that is another user.
std::error_code give_to_owner_of(NativeHandle dir, NativeHandle file);

// A file being written that gets its name only when it is complete: an unnamed file where the
// system has them, else a temporary name (TEMP_PREFIX...) that is held (locked, or on Windows open
// without sharing removal with a cleaner) while its owner lives, so that remove_stale_temporaries
// can tell abandoned ones. Removed unless placed. Move-only.
class NewFile {
 public:
  static constexpr std::string_view TEMP_PREFIX = ".kerv-tmp-";

  // Starts a file in dir with permission bits mode (POSIX systems only).
  static std::optional<NewFile> create(NativeHandle dir, unsigned mode, std::error_code& error);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  NativeHandle handle() const noexcept { return handle_.get(); }
  // Syncs the content and renames the file to name below target_dir, replacing what is there.
  std::error_code place(NativeHandle target_dir, const std::string& name);

 private:
  NewFile(NativeHandle dir, UniqueNative handle, std::string temp_name)
      : dir_(dir), handle_(std::move(handle)), temp_name_(std::move(temp_name)) {}
  std::error_code name_it();
  NativeHandle dir_ = NO_NATIVE_HANDLE;  // borrowed: the caller keeps it open
  UniqueNative handle_;
  std::string temp_name_;  // empty while the file has no name
};

// A fresh temporary name for NewFile: unique within this process, and exclusive creation settles
// the rest.
std::string make_temp_name();

// Whether name is a temporary of NewFile, or one of the ".{file}.XXXXXX" of earlier versions.
bool is_temporary_name(std::string_view name) noexcept;

// Replaces name below dir with content in one rename (see NewFile).
std::error_code replace_file_at(NativeHandle dir, const std::string& name, std::string_view content,
                                unsigned mode = 0600);

// Removes the temporaries below dir that no live writer holds: NewFile's, and the
// ".{file}.XXXXXX" ones of earlier versions. How many were removed.
std::size_t remove_stale_temporaries(NativeHandle dir);

// Removes the temporary name below dir when no live writer holds it. Whether it did.
bool remove_if_abandoned_at(NativeHandle dir, const std::string& name);

// Removes name below dir and, when it is a directory, everything below it, without following a
// link out of it.
std::error_code remove_tree_at(NativeHandle dir, const std::string& name);

// The names of the entries of directory dir (not "." and ".."); dir is not moved.
std::optional<std::vector<std::string>> list_directory(NativeHandle dir, std::error_code& error);

// Takes an exclusive lock on file (flock; LockFileEx on Windows). With a stop handle the wait
// ends with FileError::stopped as soon as stop is signalled (readable; on Windows an event set),
// so a stop signal is never held up by another process's lock.
std::error_code lock_exclusive(NativeHandle file, NativeHandle stop);

// Takes the lock of lock_exclusive without waiting: operation_would_block when another holds it.
std::error_code try_lock_exclusive(NativeHandle file);

}  // namespace kerv
