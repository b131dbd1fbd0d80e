#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "base/system_error.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "support/fixtures_platform.h"

namespace support::detail {

namespace {

struct LocalFree {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// The text form of the current user's security identifier (S-1-5-...).
std::wstring current_user_sid(std::error_code& error) {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    error = base::last_system_error();
    return {};
  }
  const base::UniqueHandle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    error = base::last_system_error();
    return {};
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    error = base::last_system_error();
    return {};
  }
  const std::unique_ptr<wchar_t, LocalFree> owned(text);
  return std::wstring(text);
}

// Random characters of a temporary name, as many as mkdtemp gives.
std::wstring random_name_part() {
  static constexpr wchar_t ALPHABET[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, std::size(ALPHABET) - 2);
  std::wstring part(6, L'x');
  for (wchar_t& c : part) c = ALPHABET[pick(generator)];
  return part;
}

void remove_tree_at(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A junction or a directory link is a directory with a reparse point: removing it removes the
  // link only, so what it points to is never entered.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") remove_tree_at(path + L'\\' + entry.cFileName);
      } while (::FindNextFileW(find, &entry));
      ::FindClose(find);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

void remove_tree(const std::filesystem::path& path) noexcept {
  // The C++ library's remove_all takes a junction for a directory and would empty its target.
  try {
    remove_tree_at(path.native());
  } catch (const std::bad_alloc&) {
    // what is left stays behind
  }
}

std::filesystem::path system_temp_dir(std::error_code& error) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    error = length == 0 ? base::last_system_error()
                        : std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  std::wstring dir(buffer, length);
  // GetTempPathW ends its answer with a separator; the home is a name directly under it.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return std::filesystem::absolute(dir, error);
}

std::optional<std::filesystem::path> make_unique_dir(const std::filesystem::path& parent,
                                                     std::error_code& error) {
  // Only the current user may use the directory or anything made in it, as mkdtemp's mode 0700
  // gives on POSIX systems: a protected list of one entry, inherited by what is created inside.
  const std::wstring sid = current_user_sid(error);
  if (error) return std::nullopt;
  const std::wstring descriptor_text = L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    error = base::last_system_error();
    return std::nullopt;
  }
  const std::unique_ptr<void, LocalFree> owned_descriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // CreateDirectoryW fails on a name that exists, so a directory it makes is nobody else's.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = parent / (L".tmp" + random_name_part());
    if (::CreateDirectoryW(dir.c_str(), &attributes)) {
      error.clear();
      return dir;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = base::last_system_error();
      return std::nullopt;
    }
  }
  error = base::windows_error(ERROR_ALREADY_EXISTS);
  return std::nullopt;
}

std::FILE* open_for_writing(const std::filesystem::path& file) {
  return ::_wfopen(file.c_str(), L"wb");
}

}  // namespace support::detail
