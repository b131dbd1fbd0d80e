/*
 * Does file work below an open directory descriptor with the POSIX *at calls, refusing symbolic
 * links at the entry itself, while the calls that take a full path do follow links. New content
 * goes through NewFile: create gives a locked file, with or without a temporary name, place syncs
 * and renames it, and the destructor removes a temporary name still left. The flock lock ties
 * writers and cleaners together: remove_if_abandoned_at deletes an entry only when it can take
 * that lock. Failures are read from errno at once, before another call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/system_error.h"
#include "kerv/os/file_io.h"
#include "kerv/os/unnamed_file.h"

namespace kerv {

namespace {

std::error_code last_error() { return base::last_system_error(); }

// Why the entry name below dir is not the kind that was wanted.
std::error_code kind_error(int dir, const char* name, bool want_directory) {
  // Looks again after a failed open, so if the entry has vanished meanwhile, the error of this
  // lookup is the answer instead.
  struct stat info {};
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(info.st_mode)) return FileError::symbolic_link;
  return want_directory ? FileError::not_directory : FileError::not_regular_file;
}

// Reads all of the regular file open at fd, at most max_bytes; it may grow while it is read.
std::optional<std::string> read_opened(int fd, std::size_t max_bytes, std::error_code& error) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    error = last_error();
    return std::nullopt;
  }
  if (!S_ISREG(opened.st_mode)) {
    error = FileError::not_regular_file;
    return std::nullopt;
  }
  // The negative test comes first, as the cast would turn a negative size into a huge one. A file
  // of exactly max_bytes passes.
  if (opened.st_size < 0 || static_cast<std::size_t>(opened.st_size) > max_bytes) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  std::string content;
  // Only saves reallocations: the loop reads until end of file, whatever size fstat gave.
  content.reserve(static_cast<std::size_t>(opened.st_size));
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      return std::nullopt;
    }
    if (got == 0) break;
    // Catches growth after the fstat. With max_bytes 100, a file of 80 bytes passes the check
    // above, but if it has grown to 120 by the first read, 0 + 120 > 100 refuses it.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      error = std::make_error_code(std::errc::file_too_large);
      return std::nullopt;
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

// Returns nothing for every failure, whether the file is missing, too large or unreadable, without
// telling the caller which.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  // The stat before open keeps devices from being opened at all; the fstat after it settles what
  // was really opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  // O_NONBLOCK matters if a FIFO took the path after the stat: opening it would otherwise wait for
  // a writer. read_opened then refuses it by its kind.
  UniqueNative fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (!fd) return std::nullopt;
  std::error_code ignored;
  return read_opened(fd.get(), max_bytes, ignored);
}

UniqueNative open_directory_at(NativeHandle dir, const std::string& name, bool create,
                               std::error_code& error) {
  // An existing entry is no failure here, whatever its kind: the open below accepts only a real
  // directory. The mode 0777 is narrowed by the umask.
  if (create && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = last_error();
    return {};
  }
  UniqueNative fd{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd) {
    // Linux can answer ENOTDIR for a link too when O_DIRECTORY and O_NOFOLLOW are combined, so
    // errno alone cannot tell a link from a file and kind_error looks at the entry.
    error = errno == ELOOP || errno == ENOTDIR ? kind_error(dir, name.c_str(), true) : last_error();
  }
  return fd;
}

std::optional<std::string> read_file_at(NativeHandle dir, const std::string& name,
                                        std::size_t max_bytes, std::error_code& error) {
  // Looked at before it is opened, so that a device or a FIFO is never opened at all.
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    error = last_error();
    return std::nullopt;
  }
  if (!S_ISREG(before.st_mode)) {
    error = S_ISLNK(before.st_mode) ? FileError::symbolic_link : FileError::not_regular_file;
    return std::nullopt;
  }
  UniqueNative fd{
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (!fd) {
    // ELOOP means that a link took the name after the fstatat above, which had still seen a
    // regular file.
    error = errno == ELOOP ? make_error_code(FileError::symbolic_link) : last_error();
    return std::nullopt;
  }
  return read_opened(fd.get(), max_bytes, error);
}

// Tries an unnamed file first. An empty descriptor with no error means that such files are not
// available here, and only then does the loop with temporary names run.
std::optional<NewFile> NewFile::create(NativeHandle dir, unsigned mode, std::error_code& error) {
  std::error_code unnamed_error;
  if (UniqueNative fd = detail::open_unnamed_file(dir, mode, unnamed_error)) {
    // Locked before it has a name, so no other run ever sees it unlocked.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return NewFile(dir, std::move(fd), {});
    unnamed_error = last_error();
  }
  if (unnamed_error) {
    error = unnamed_error;
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = make_temp_name();
    UniqueNative fd{::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode))};
    if (!fd) {
      // O_EXCL makes a taken name fail with EEXIST instead of opening a file that belongs to
      // someone else, so another name is tried.
      if (errno == EEXIST) continue;
      error = last_error();
      return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // Saved before the unlinkat, which may change errno.
      error = last_error();
      ::unlinkat(dir, name.c_str(), 0);
      return std::nullopt;
    }
    return NewFile(dir, std::move(fd), std::move(name));
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// The name is empty after a successful place, and for an unnamed file never linked, which the
// system frees on close. Otherwise dir_ must still be open here.
NewFile::~NewFile() {
  // Removed while still locked, so that no other run can take it for abandoned meanwhile.
  if (!temp_name_.empty()) ::unlinkat(dir_, temp_name_.c_str(), 0);
}

// Gives an unnamed file a temporary name and does nothing if it has one. linkat never replaces an
// entry, so a collision just leads to the next name.
std::error_code NewFile::name_it() {
  if (!temp_name_.empty()) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = make_temp_name();
    const auto error = detail::link_unnamed_file(handle_.get(), dir_, name);
    if (!error) {
      temp_name_ = std::move(name);
      return {};
    }
    if (error != std::errc::file_exists) return error;
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code NewFile::place(NativeHandle target_dir, const std::string& name) {
  // Synced before the rename, so that the final name does not come to stand for content that has
  // not reached the disk.
  if (::fsync(handle_.get()) != 0) return last_error();
  // Named first and then renamed: the rename is what replaces a file and what a watcher sees.
  if (auto error = name_it()) return error;
  // On failure temp_name_ stays set, so the destructor still removes the temporary. A rename works
  // only within one file system.
  if (::renameat(dir_, temp_name_.c_str(), target_dir, name.c_str()) != 0) return last_error();
  // The temporary name is gone, and the destructor must not remove whatever may take it later.
  temp_name_.clear();
  return {};
}

std::optional<std::vector<std::string>> list_directory(NativeHandle dir, std::error_code& error) {
  // Opened anew, not duplicated: a duplicate would share its read position with dir, and closedir
  // closes the descriptor it was given.
  UniqueNative own{::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!own) {
    error = last_error();
    return std::nullopt;
  }
  // The stream owns the descriptor only if fdopendir succeeds. Hence own lets go of it after the
  // check, and until then closes it itself.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(own.get()), ::closedir);
  if (!stream) {
    error = last_error();
    return std::nullopt;
  }
  (void)own.release();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and it is
    // not reset on success.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        error = last_error();
        return std::nullopt;
      }
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// ELOOP means a symbolic link, which is removed itself, not its target. The lock is held until fd
// goes at the return, so the unlink happens under it. A directory stays, as unlinkat without
// AT_REMOVEDIR refuses it.
bool remove_if_abandoned_at(NativeHandle dir, const std::string& name) {
  UniqueNative fd{::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  // A live writer holds its lock; a link or anything else of that name is not one of ours.
  if (!fd && errno != ELOOP) return false;
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

std::error_code remove_tree_at(NativeHandle dir, const std::string& name) {
  // Handles files and links in one call, and a link goes without its target. A missing entry
  // counts as removed. Linux answers EISDIR for a directory, which leads on to emptying it.
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return last_error();
  std::error_code error;
  // Opened without following links, so a directory exchanged for a link is refused, not emptied.
  // One descriptor stays open for each level of the recursion.
  const UniqueNative sub = open_directory_at(dir, name, false, error);
  if (!sub) return error;
  const auto names = list_directory(sub.get(), error);
  if (!names) return error;
  // Everything that can go goes; the first failure is the answer.
  for (const auto& entry : *names) {
    if (auto entry_error = remove_tree_at(sub.get(), entry); entry_error && !error) {
      error = entry_error;
    }
  }
  if (error) return error;
  // Reached only when every listed child is gone. An entry added since the listing makes this
  // fail, as the directory is not empty.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Without a stop handle (a negative one) it blocks in flock and starts again after a signal.
std::error_code lock_exclusive(NativeHandle fd, NativeHandle stop_handle) {
  if (stop_handle < 0) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }
  // flock cannot be waited for beside a descriptor: try, then watch stop_handle for a short while.
  int wait_ms = 1;
  for (;;) {
    // Tried before stop_handle is looked at, so a free lock is taken even when a stop is already
    // pending.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return last_error();
    pollfd stop{stop_handle, POLLIN, 0};
    const int got = ::poll(&stop, 1, wait_ms);
    // Also true when poll reports a hang-up or an error on stop_handle, not just readable data.
    if (got > 0) return FileError::stopped;
    if (got < 0 && errno != EINTR) return last_error();
    // Waits of 1, 2, 4, 8, 16, 32 and then 50 ms: quick for short holds, with at most about 50 ms
    // between later tries.
    wait_ms = std::min(wait_ms * 2, 50);
  }
}

// Names such as CON or NUL mean nothing special to POSIX, so no name is reserved.
bool is_reserved_file_name(std::string_view) noexcept { return false; }

UniqueNative open_directory(const std::filesystem::path& path, std::error_code& error) {
  UniqueNative fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) error = last_error();
  return fd;
}

std::optional<EntryKind> entry_kind_at(NativeHandle dir, const std::string& name,
                                       std::error_code& error) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is an answer, not an error; nullopt is kept for lookups that failed.
    if (errno == ENOENT) return EntryKind::missing;
    error = last_error();
    return std::nullopt;
  }
  if (S_ISREG(info.st_mode)) return EntryKind::regular;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

std::error_code remove_file_at(NativeHandle dir, const std::string& name) {
  // Unlike in remove_tree_at, a missing entry is reported as an error here.
  if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
  return {};
}

UniqueNative create_new_file_at(NativeHandle dir, const std::string& name, std::error_code& error) {
  // O_EXCL fails on any existing entry, a dangling link included.
  UniqueNative fd{::openat(
      dir, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)};
  if (!fd) error = last_error();
  return fd;
}

// Device and inode number together identify a file. The open handle keeps the inode from being
// reused, so equal numbers mean the same file.
bool remove_if_same_file_at(NativeHandle dir, const std::string& name, NativeHandle file) noexcept {
  struct stat made {};
  struct stat now {};
  return ::fstat(file, &made) == 0 &&
         ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
         ::unlinkat(dir, name.c_str(), 0) == 0;
}

UniqueNative open_lock_file_at(NativeHandle dir, const std::string& name, std::error_code& error) {
  // Without O_EXCL, an existing lock file is opened as it is, and 0600 applies only to one made
  // here.
  UniqueNative fd{::openat(
      dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
  if (!fd) {
    error = errno == ELOOP    ? make_error_code(FileError::symbolic_link)
            : errno == EISDIR ? make_error_code(FileError::not_regular_file)
                              : last_error();
    return {};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = last_error();
    return {};
  }
  // A FIFO or device can pass the open, so the kind is checked on the descriptor itself.
  if (!S_ISREG(info.st_mode)) {
    error = FileError::not_regular_file;
    return {};
  }
  return fd;
}

UniqueNative open_directory_lock(NativeHandle dir, std::error_code& error) {
  // A descriptor of its own: the lock belongs to it and goes with it.
  UniqueNative fd{::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) error = last_error();
  return fd;
}

UniqueNative duplicate_handle(NativeHandle handle, std::error_code& error) {
  // The copy shares the open file description, so a flock lock taken through either one lasts
  // until both are closed, unless it is unlocked explicitly.
  UniqueNative fd{::fcntl(handle, F_DUPFD_CLOEXEC, 0)};
  if (!fd) error = last_error();
  return fd;
}

std::error_code check_owner_can_read(NativeHandle dir) {
  struct stat info {};
  if (::fstat(dir, &info) != 0) return last_error();
  const uid_t me = ::geteuid();
  // With a directory owned by user 1000, a run as 1001 gets foreign_owner, while 1000 and root
  // pass.
  if (info.st_uid != me && me != 0) return FileError::foreign_owner;
  return {};
}

std::error_code give_to_owner_of(NativeHandle dir, NativeHandle file) {
  struct stat info {};
  if (::fstat(dir, &info) != 0) return last_error();
  // When root works in a directory of user 1000, the file passes to that user and the directory's
  // group. If the owner already matches, the group is left alone too.
  if (info.st_uid != ::geteuid() && ::fchown(file, info.st_uid, info.st_gid) != 0) {
    return last_error();
  }
  return {};
}

std::error_code try_lock_exclusive(NativeHandle file) {
  // Fails at once if the lock is held through another open of the file, even one in this same
  // process.
  if (::flock(file, LOCK_EX | LOCK_NB) != 0) return last_error();
  return {};
}

}  // namespace kerv
