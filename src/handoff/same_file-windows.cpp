#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/unique_handle.h"
#include "handoff/canonical_path.h"

namespace handoff {

namespace {

// A Windows name as UTF-8 for the byte-wise comparison. Windows names may hold unpaired
// surrogates; each keeps a form of its own instead of U+FFFD, so that two different names never
// compare equal.
std::string comparable_text(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}

// The final path name the system reports for an open handle, with its \\?\ prefix.
bool final_path_name(HANDLE file, std::wstring& name) {
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 4; ++attempt) {
    name.resize(size);
    const DWORD got = ::GetFinalPathNameByHandleW(file, name.data(), size,
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return false;
    if (got < size) {
      name.resize(got);
      return true;
    }
    size = got;  // too small: got is the size needed, terminating NUL included
  }
  return false;
}

}  // namespace

const PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::windows;

bool literal_native_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  try {
    return literal_path_equal(comparable_text(a.native()), comparable_text(b.native()),
                              NATIVE_PATH_SYNTAX);
  } catch (const std::bad_alloc&) {
    return false;  // unsettled here; the resolutions decide
  }
}

CanonicalPath::CanonicalPath(const std::filesystem::path& path) noexcept {
  const std::wstring& native = path.native();
  // A name with a NUL names no file; passing it on would open only the text before it.
  if (native.empty() || native.find(L'\0') != std::wstring::npos) return;
  // No access to the data is asked for and every kind of sharing is granted, so that a file that
  // another process holds open, even without sharing, can still be named; backup semantics let
  // the same call open a directory. Links and junctions on the way are followed.
  const base::UniqueHandle file(::CreateFileW(
      native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return;
  try {
    std::wstring name;
    if (!final_path_name(file.get(), name)) return;
    const std::string text = comparable_text(name);
    char* owned = static_cast<char*>(std::malloc(text.size() + 1));
    if (owned == nullptr) return;
    std::memcpy(owned, text.c_str(), text.size() + 1);
    text_.reset(owned);
  } catch (const std::bad_alloc&) {
    // unresolved
  }
}

void CanonicalPath::Release::operator()(char* text) const noexcept { std::free(text); }

}  // namespace handoff
