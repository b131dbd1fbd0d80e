/*
 * Makes a junction or a symbolic link and returns an empty string on success, otherwise a message.
 * A junction is made as an empty directory that is then given a reparse point, while a symbolic
 * link takes a single call. Both ways end in the same check that a reparse point is really there.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "base/links.h"
#include "base/unique_handle.h"

namespace base {

std::string make_system_link(LinkKind kind, const std::filesystem::path& at,
                             const std::filesystem::path& target) {
  if (kind == LinkKind::junction) {
    if (!::CreateDirectoryW(at.c_str(), nullptr)) return "cannot make a directory for a junction";
    // A directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS; the other flag opens the
    // entry itself instead of following it.
    base::UniqueHandle dir{::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr)};
    if (!dir) return "cannot open the junction's directory";
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    // The mount point layout: tag, lengths, then both names, each ending in a null.
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<char> buffer(8 + 8 + names);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Counts what follows the first 8 bytes: the four offsets and lengths, then the names.
    const auto data_length = static_cast<WORD>(8 + names);
    // Offset and length of each name in bytes, the lengths without the null. For the target C:\a
    // the substitute name has 8 characters, so the values are 0, 16, 18 and 8.
    const WORD offsets[4] = {0, static_cast<WORD>(substitute.size() * sizeof(wchar_t)),
                             static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)),
                             static_cast<WORD>(print.size() * sizeof(wchar_t))};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &data_length, 2);
    std::memcpy(buffer.data() + 8, offsets, 8);
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + offsets[2], print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    if (!::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
      // The code is saved before the cleanup calls can overwrite it. The handle is closed first
      // because the directory cannot go away while it is open.
      const DWORD code = ::GetLastError();
      dir.reset();
      ::RemoveDirectoryW(at.c_str());
      return "this system cannot make a junction (error " + std::to_string(code) + ")";
    }
  } else {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (kind == LinkKind::directory_link) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) {
      return "this system cannot make a symbolic link (error " + std::to_string(::GetLastError()) +
             ")";
    }
  }
  const DWORD attributes = ::GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return "this system reports a link made but none is there (as under Wine)";
  }
  return {};
}

}  // namespace base
