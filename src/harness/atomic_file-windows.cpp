#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "base/unique_handle.h"
#include "base/win32.h"
#include "harness/atomic_file.h"

namespace harness::detail {

namespace {

// The temporary file until it is renamed: closed, and removed unless kept, on every path.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.reset();
    if (made_ && !kept_) ::DeleteFileW(path_.c_str());
  }

  // Makes a new file beside `target`, under a name nobody else has: CREATE_NEW fails rather than
  // open a file that exists, whoever made it.
  std::error_code create(const std::wstring& target) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t suffix[24];
      std::swprintf(suffix, std::size(suffix), L".%012llx.tmp",
                    static_cast<unsigned long long>(random() & 0xffffffffffffULL));
      path_ = target + suffix;
      // No security attributes: the handle is not inherited by programs started meanwhile.
      file_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file_) {
        made_ = true;
        return {};
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return base::windows_error(error);
      }
    }
    return base::windows_error(ERROR_FILE_EXISTS);
  }

  HANDLE handle() const noexcept { return base::as_handle(file_.get()); }
  const std::wstring& path() const noexcept { return path_; }
  bool close() noexcept { return ::CloseHandle(base::as_handle(file_.release())) != 0; }
  void keep() noexcept { kept_ = true; }

 private:
  std::wstring path_;
  base::UniqueHandle file_;
  bool made_ = false;
  bool kept_ = false;
};

std::error_code last_error() { return base::windows_error(::GetLastError()); }

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  TemporaryFile file;
  if (const std::error_code error = file.create(path.wstring())) return error;
  while (!content.empty()) {
    // WriteFile takes at most 4 GiB at a time.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1U << 30));
    DWORD written = 0;
    if (::WriteFile(file.handle(), content.data(), chunk, &written, nullptr) == 0) {
      return last_error();
    }
    content.remove_prefix(written);
  }
  if (::FlushFileBuffers(file.handle()) == 0 || !file.close()) return last_error();
  // Write-through: the call returns once the rename is on disk, as fsync and rename give elsewhere.
  if (::MoveFileExW(file.path().c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return last_error();
  }
  file.keep();
  return {};
}

}  // namespace harness::detail
