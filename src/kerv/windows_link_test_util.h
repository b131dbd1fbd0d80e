#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "base/unique_handle.h"

// Links and junctions for Windows tests, made through the system's own calls. Wine 8 cannot make
// them (CreateSymbolicLinkW reports success and makes nothing; setting a mount point is not
// supported), but it runs the host's programs: there a host symbolic link stands in, which Wine
// follows whatever it is asked. Each maker says why it could not, so that a test can skip with
// that reason.
namespace kerv::testing {

enum class LinkKind { junction, directory_link, file_link };

// Makes at a link of kind to target through the system. The reason when it could not.
inline std::string make_windows_link(LinkKind kind, const std::filesystem::path& at,
                                     const std::filesystem::path& target) {
  if (kind == LinkKind::junction) {
    if (!::CreateDirectoryW(at.c_str(), nullptr)) return "cannot make a directory for a junction";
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
    const auto data_length = static_cast<WORD>(8 + names);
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

// The host's path of a Windows path under Wine; empty elsewhere.
inline std::string host_path(const std::filesystem::path& path) {
  using ToHost = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto to_host = kernel == nullptr
                           ? nullptr
                           : reinterpret_cast<ToHost>(reinterpret_cast<void*>(
                                 ::GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (to_host == nullptr) return {};
  char* host = to_host(std::filesystem::absolute(path).c_str());
  if (host == nullptr) return {};
  std::string result = host;
  ::HeapFree(::GetProcessHeap(), 0, host);
  return result;
}

// Makes at a host symbolic link to target by the host's ln. The reason when it could not.
inline std::string make_host_link(const std::filesystem::path& at,
                                  const std::filesystem::path& target) {
  const std::string from = host_path(target);
  const std::string to = host_path(at);
  if (from.empty() || to.empty()) return "not under Wine: no host link either";
  std::wstring command = L"ln -s -T \"" + std::filesystem::path(from).wstring() + L"\" \"" +
                         std::filesystem::path(to).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return "cannot run the host's ln";
  }
  ::WaitForSingleObject(info.hProcess, 10000);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Neither the end of a host process nor its exit code comes back reliably: the link is looked
  // for instead, for a while.
  for (int round = 0; round < 500; ++round) {
    if (::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    ::Sleep(10);
  }
  return "the host's ln made no link";
  return {};
}

// The reason at could not be made as a link of kind to target; empty when it was made (through
// the system, or as a host link under Wine).
inline std::string make_link(LinkKind kind, const std::filesystem::path& at,
                             const std::filesystem::path& target) {
  const std::string reason = make_windows_link(kind, at, target);
  if (reason.empty()) return reason;
  const std::string host = make_host_link(at, target);
  return host.empty() ? host : reason + "; " + host;
}
// A junction and two symbolic links in dir, into outside: "junction" and "link_to_dir" to
// outside/sub, "link_to_file" to outside/file. The reason when they could not all be made.
inline std::string make_links(const std::filesystem::path& dir,
                              const std::filesystem::path& outside) {
  for (const auto& [kind, name, target] :
       {std::tuple{LinkKind::junction, "junction", outside / "sub"},
        std::tuple{LinkKind::directory_link, "link_to_dir", outside / "sub"},
        std::tuple{LinkKind::file_link, "link_to_file", outside / "file"}}) {
    if (auto reason = make_link(kind, dir / name, target); !reason.empty()) return reason;
  }
  return {};
}

}  // namespace kerv::testing
