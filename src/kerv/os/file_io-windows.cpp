#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <vector>

#include "base/system_error.h"
#include "base/text.h"
#include "base/win32.h"
#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"

// The spool on Windows. Directories are held as handles and every child is reached by the held
// directory's own final path, opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT) and then
// looked at, so that a junction or link is refused, never followed.
namespace kerv {

namespace {

using base::as_handle;

std::error_code last_error() { return base::last_system_error(); }

// Other runs may read, write, rename and remove kerv's files while one holds them: a reader never
// holds up a replacement or a removal.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Directories are held without FILE_SHARE_DELETE: while kerv holds one, neither it nor a directory
// above it can be renamed, removed or put in place of a link.
constexpr DWORD SHARE_DIRECTORY = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD DIRECTORY_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Windows locks files only: a directory's lock is taken on this file in it.
constexpr const char* DIRECTORY_LOCK_FILE = "inbox.lock";
// How long a replacement waits for readers of the old file (which Windows does not let a rename
// replace while it is open) before it fails.
constexpr DWORD REPLACE_PATIENCE_MS = 2000;
// What a handle that removes an entry asks for: the attributes too, as a read-only file must lose
// that attribute before it can go.
constexpr DWORD REMOVAL_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// How long a read waits for another program that holds the file without sharing it.
constexpr DWORD READ_PATIENCE_MS = 250;

// Calls held until it says that no other program holds the file it works on, or patience_ms have
// passed, waiting a little longer between calls each time.
void with_patience(DWORD patience_ms, const std::function<bool()>& held) {
  // Capped at 50 ms, so a file let go is seen soon and no wait overruns its patience by more.
  for (DWORD waited = 0, wait_ms = 1; held() && waited < patience_ms;
       waited += wait_ms, wait_ms = std::min<DWORD>(wait_ms * 2, 50)) {
    ::Sleep(wait_ms);
  }
}

// The \\?\ path of what handle is open on.
std::optional<std::wstring> final_path(HANDLE handle, std::error_code& error) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = last_error();
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the length asked for, which counts the terminating null
  }
}

// A name that stays one entry of its directory: no separator, no stream, not "." or "..".
bool is_plain_name(std::string_view name) noexcept {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::optional<std::wstring> child_path(NativeHandle dir, const std::string& name,
                                       std::error_code& error) {
  if (!is_plain_name(name)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  auto path = final_path(as_handle(dir), error);
  if (!path) return std::nullopt;
  if (path->back() != L'\\') *path += L'\\';
  *path += base::to_utf16(name);
  return path;
}

bool same_path(std::wstring_view a, std::wstring_view b) noexcept {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// One entry below a directory, open on the entry itself.
struct Entry {
  UniqueNative handle;
  std::wstring path;
  EntryKind kind = EntryKind::missing;
  // The handle is on what a link leads to, not on the link (Wine follows the host's links
  // whatever it is asked): acting on it would act outside the spool.
  bool followed = false;
};

// What the entry open at handle, reached by path, is. A link counts when the handle is on a
// reparse point, when the path's own attributes show one, or when what was opened lies
// elsewhere than the path (a link was followed).
std::optional<EntryKind> kind_of(HANDLE handle, const std::wstring& path, bool& followed,
                                 std::error_code& error) {
  followed = false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    error = last_error();
    return std::nullopt;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
  const auto opened = final_path(handle, error);
  if (!opened) return std::nullopt;
  const DWORD by_path = ::GetFileAttributesW(path.c_str());
  if (!same_path(*opened, path) ||
      (by_path != INVALID_FILE_ATTRIBUTES && (by_path & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    followed = true;
    return EntryKind::link;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return EntryKind::other;
  return EntryKind::regular;
}

// Opens name below dir without following a link. A missing entry is kind missing, with error set.
std::optional<Entry> open_entry(NativeHandle dir, const std::string& name, DWORD access,
                                DWORD share, DWORD disposition, DWORD flags,
                                std::error_code& error) {
  Entry entry;
  auto path = child_path(dir, name, error);
  if (!path) return std::nullopt;
  entry.path = std::move(*path);
  entry.handle = UniqueNative{
      ::CreateFileW(entry.path.c_str(), access, share, nullptr, disposition,
                    flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!entry.handle) {
    error = last_error();
    if (error == std::errc::no_such_file_or_directory) return entry;
    return std::nullopt;
  }
  const auto kind = kind_of(as_handle(entry.handle.get()), entry.path, entry.followed, error);
  if (!kind) return std::nullopt;
  entry.kind = *kind;
  return entry;
}

// Removes the entry open at handle (opened with DELETE access); a directory must be empty. A
// read-only file loses that attribute first where the handle may change it (REMOVAL_ACCESS), and
// gets it back when it still cannot go.
std::error_code delete_opened(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const auto mark = [&] {
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
  };
  if (mark()) return {};
  const DWORD code = ::GetLastError();
  FILE_BASIC_INFO basic{};
  if (code != ERROR_ACCESS_DENIED ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return base::windows_error(code);
  }
  // Times of zero leave them as they are.
  FILE_BASIC_INFO writable{};
  writable.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable)) {
    return base::windows_error(code);
  }
  if (mark()) return {};
  const auto error = last_error();
  writable.FileAttributes = basic.FileAttributes;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable);
  return error;
}

// Whether two handles are open on the same file.
bool same_file(HANDLE a, HANDLE b) noexcept {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Reads all of the regular file open at handle, at most max_bytes; it may grow while it is read.
std::optional<std::string> read_opened(HANDLE handle, std::size_t max_bytes,
                                       std::error_code& error) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) {
    error = last_error();
    return std::nullopt;
  }
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    const auto got = read_some(handle, buffer.data(), buffer.size(), error);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (content.size() + *got > max_bytes) {
      error = std::make_error_code(std::errc::file_too_large);
      return std::nullopt;
    }
    content.append(buffer.data(), *got);
  }
  return content;
}

// The error for an entry of the wrong kind where a directory (or a file) must be.
std::error_code kind_error(EntryKind kind, bool want_directory) {
  if (kind == EntryKind::link) return FileError::symbolic_link;
  return want_directory ? FileError::not_directory : FileError::not_regular_file;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory is not opened at all.
  const UniqueNative file{::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file || ::GetFileType(as_handle(file.get())) != FILE_TYPE_DISK) return std::nullopt;
  std::error_code ignored;
  return read_opened(as_handle(file.get()), max_bytes, ignored);
}

bool is_reserved_file_name(std::string_view name) noexcept {
  // Windows strips a trailing dot or space, so such a name would reach another file.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
  // A device name is reserved with any extension and with spaces before it.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // A digit, or the superscripts one to three that Windows counts as digits here.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

UniqueNative open_directory(const std::filesystem::path& path, std::error_code& error) {
  UniqueNative dir{::CreateFileW(path.c_str(), DIRECTORY_ACCESS, SHARE_DIRECTORY, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!dir) {
    error = last_error();
    return {};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(as_handle(dir.get()), FileAttributeTagInfo, &tag,
                                      sizeof tag)) {
    error = last_error();
    return {};
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = std::make_error_code(std::errc::not_a_directory);
    return {};
  }
  return dir;
}

UniqueNative open_directory_at(NativeHandle dir, const std::string& name, bool create,
                               std::error_code& error) {
  bool existed = false;
  if (create) {
    auto path = child_path(dir, name, error);
    if (!path) return {};
    // Makes the entry itself: an entry of that name, a link included, is left as it is.
    if (!::CreateDirectoryW(path->c_str(), nullptr)) {
      if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = last_error();
        return {};
      }
      existed = true;
    }
  }
  auto entry = open_entry(dir, name, DIRECTORY_ACCESS, SHARE_DIRECTORY, OPEN_EXISTING, 0, error);
  if (!entry) return {};
  if (entry->kind == EntryKind::missing) {
    // Something stood there a moment ago but cannot be opened: a link that leads nowhere.
    if (existed) error = FileError::symbolic_link;
    return {};
  }
  if (entry->kind != EntryKind::directory) {
    error = kind_error(entry->kind, true);
    return {};
  }
  return std::move(entry->handle);
}

std::optional<std::string> read_file_at(NativeHandle dir, const std::string& name,
                                        std::size_t max_bytes, std::error_code& error) {
  // Another program may hold the file for a moment without sharing it (a backup, a scanner).
  std::optional<Entry> entry;
  with_patience(READ_PATIENCE_MS, [&] {
    error.clear();
    entry = open_entry(dir, name, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, 0, error);
    return !entry && error == base::windows_error(ERROR_SHARING_VIOLATION);
  });
  if (!entry || entry->kind == EntryKind::missing) return std::nullopt;
  if (entry->kind != EntryKind::regular) {
    error = kind_error(entry->kind, false);
    return std::nullopt;
  }
  return read_opened(as_handle(entry->handle.get()), max_bytes, error);
}

std::optional<EntryKind> entry_kind_at(NativeHandle dir, const std::string& name,
                                       std::error_code& error) {
  std::error_code open_error;
  auto entry = open_entry(dir, name, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, 0, open_error);
  if (!entry) {
    error = open_error;
    return std::nullopt;
  }
  return entry->kind;
}

std::error_code remove_file_at(NativeHandle dir, const std::string& name) {
  std::error_code error;
  auto entry = open_entry(dir, name, REMOVAL_ACCESS, SHARE_ALL, OPEN_EXISTING, 0, error);
  if (!entry || entry->kind == EntryKind::missing) return error;
  // Removing through a followed link would remove what it leads to.
  if (entry->followed) return FileError::symbolic_link;
  if (entry->kind == EntryKind::directory) return std::make_error_code(std::errc::is_a_directory);
  return delete_opened(as_handle(entry->handle.get()));
}

UniqueNative create_new_file_at(NativeHandle dir, const std::string& name, std::error_code& error) {
  auto path = child_path(dir, name, error);
  if (!path) return {};
  // CREATE_NEW makes the entry itself and never goes through a link of that name.
  UniqueNative file{::CreateFileW(path->c_str(), GENERIC_READ, SHARE_ALL, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (!file) error = last_error();
  return file;
}

bool remove_if_same_file_at(NativeHandle dir, const std::string& name, NativeHandle file) noexcept {
  std::error_code error;
  const auto entry =
      open_entry(dir, name, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, 0, error);
  // Removed through a handle on the very file, so nothing can come in between.
  return entry && entry->kind == EntryKind::regular &&
         same_file(as_handle(entry->handle.get()), as_handle(file)) &&
         !delete_opened(as_handle(entry->handle.get()));
}

UniqueNative open_lock_file_at(NativeHandle dir, const std::string& name, std::error_code& error) {
  // Opened, else made new: a create that opened an existing entry could go through a link.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code open_error;
    auto entry = open_entry(dir, name, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, 0,
                            open_error);
    if (!entry) {
      // A directory may refuse to be opened for writing at all: say what is there instead.
      std::error_code kind_lookup;
      const auto kind = entry_kind_at(dir, name, kind_lookup);
      error = kind && *kind != EntryKind::regular && *kind != EntryKind::missing
                  ? kind_error(*kind, false)
                  : open_error;
      return {};
    }
    if (entry->kind == EntryKind::regular) return std::move(entry->handle);
    if (entry->kind != EntryKind::missing) {
      error = kind_error(entry->kind, false);
      return {};
    }
    auto path = child_path(dir, name, error);
    if (!path) return {};
    UniqueNative file{::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                    CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file) return file;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = last_error();
      return {};
    }
  }
  // There, yet never opened: a link that leads nowhere.
  error = FileError::symbolic_link;
  return {};
}

UniqueNative open_directory_lock(NativeHandle dir, std::error_code& error) {
  return open_lock_file_at(dir, DIRECTORY_LOCK_FILE, error);
}

UniqueNative duplicate_handle(NativeHandle handle, std::error_code& error) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), as_handle(handle), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    error = last_error();
    return {};
  }
  return UniqueNative{copy};
}

// A file made in a directory takes its access from the directory's inherited permissions, and a
// process cannot hand a file to another owner: there is no owner step on Windows.
std::error_code check_owner_can_read(NativeHandle) { return {}; }
std::error_code give_to_owner_of(NativeHandle, NativeHandle) { return {}; }

std::optional<NewFile> NewFile::create(NativeHandle dir, unsigned, std::error_code& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = make_temp_name();
    auto path = child_path(dir, name, error);
    if (!path) return std::nullopt;
    // Shared with nobody but a rename: a cleaner's exclusive open fails while this is held.
    UniqueNative file{::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        continue;
      }
      error = last_error();
      return std::nullopt;
    }
    return NewFile(dir, std::move(file), std::move(name));
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

NewFile::~NewFile() {
  if (temp_name_.empty()) return;
  // Removed through its own handle: the name cannot have been taken by anything else. A placing
  // that failed has let go of it already.
  if (handle_) {
    (void)delete_opened(as_handle(handle_.get()));
  } else {
    remove_if_abandoned_at(dir_, temp_name_);
  }
}

std::error_code NewFile::name_it() { return {}; }  // named from the start

std::error_code NewFile::place(NativeHandle target_dir, const std::string& name) {
  if (!::FlushFileBuffers(as_handle(handle_.get()))) return last_error();
  std::error_code error;
  const auto from = child_path(dir_, temp_name_, error);
  if (!from) return error;
  const auto to = child_path(target_dir, name, error);
  if (!to) return error;
  // Closed before it has its name: a handle that does not share reading would refuse every reader
  // of the placed file for as long as it is held. Until the rename the temporary is held by no one,
  // so a cleaner could take it for abandoned; the writers whose temporaries a cleaner looks at
  // place them under the inbox lock that the cleaner holds (the cursor's writer excepted, which at
  // worst fails to save the cursor and says so).
  handle_.reset();
  // Windows refuses to replace a file that is open, even by a reader that shares its removal:
  // readers hold kerv's files for a moment only, so the rename is tried again for a while.
  DWORD code = NO_ERROR;
  with_patience(REPLACE_PATIENCE_MS, [&] {
    code = ::MoveFileExW(from->c_str(), to->c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? NO_ERROR
               : ::GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
  });
  if (code != NO_ERROR) return base::windows_error(code);
  temp_name_.clear();
  return {};
}

bool remove_if_abandoned_at(NativeHandle dir, const std::string& name) {
  std::error_code error;
  // Exclusive: it fails while the writer holds its temporary.
  const auto entry = open_entry(dir, name, GENERIC_READ | DELETE, 0, OPEN_EXISTING, 0, error);
  if (!entry || entry->kind == EntryKind::missing || entry->followed) return false;
  if (entry->kind == EntryKind::directory) return false;
  return !delete_opened(as_handle(entry->handle.get()));
}

std::error_code remove_tree_at(NativeHandle dir, const std::string& name) {
  std::error_code error;
  // Looked at and emptied through a handle that asks for no removal: one that did would keep the
  // listing of the directory out.
  auto entry = open_entry(dir, name, FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL,
                          OPEN_EXISTING, 0, error);
  if (!entry || entry->kind == EntryKind::missing) return entry ? std::error_code{} : error;
  if (entry->followed) return FileError::symbolic_link;
  if (entry->kind == EntryKind::directory) {
    const auto names = list_directory(entry->handle.get(), error);
    if (!names) return error;
    // Everything that can go goes; the first failure is the answer.
    for (const auto& child : *names) {
      if (auto child_error = remove_tree_at(entry->handle.get(), child); child_error && !error) {
        error = child_error;
      }
    }
    if (error) return error;
  }
  // Then removed through a second handle on the very same entry. A junction or link (the handle is
  // on the link itself) goes without what it leads to.
  auto removing = open_entry(dir, name, REMOVAL_ACCESS, SHARE_ALL, OPEN_EXISTING, 0, error);
  if (!removing || removing->kind == EntryKind::missing)
    return removing ? std::error_code{} : error;
  if (removing->followed || removing->kind != entry->kind ||
      !same_file(as_handle(entry->handle.get()), as_handle(removing->handle.get()))) {
    return FileError::symbolic_link;
  }
  return delete_opened(as_handle(removing->handle.get()));
}

std::optional<std::vector<std::string>> list_directory(NativeHandle dir, std::error_code& error) {
  auto pattern = final_path(as_handle(dir), error);
  if (!pattern) return std::nullopt;
  if (pattern->back() != L'\\') *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    error = last_error();
    return std::nullopt;
  }
  DWORD end = NO_ERROR;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(base::to_utf8(name));
    if (!::FindNextFileW(search, &found)) {
      end = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  if (end != ERROR_NO_MORE_FILES) {
    error = base::windows_error(end);
    return std::nullopt;
  }
  return names;
}

std::error_code try_lock_exclusive(NativeHandle file) {
  OVERLAPPED whole{};
  if (::LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole)) {
    return {};
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) {
    return std::make_error_code(std::errc::operation_would_block);
  }
  return last_error();
}

std::error_code lock_exclusive(NativeHandle file, NativeHandle stop) {
  // A waiting LockFileEx beside the stop event would be the direct way, but Wine never completes
  // an overlapped lock wait: try, then wait on the stop event for a short while, as on Linux.
  DWORD wait_ms = 1;
  for (;;) {
    const auto error = try_lock_exclusive(file);
    if (error != std::errc::operation_would_block) return error;
    if (stop == NO_NATIVE_HANDLE) {
      ::Sleep(wait_ms);
    } else {
      const DWORD got = ::WaitForSingleObject(as_handle(stop), wait_ms);
      if (got == WAIT_OBJECT_0) return FileError::stopped;
      if (got == WAIT_FAILED) return last_error();
    }
    wait_ms = std::min<DWORD>(wait_ms * 2, 50);
  }
}

}  // namespace kerv
