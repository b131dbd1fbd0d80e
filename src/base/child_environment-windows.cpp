#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "base/child_environment.h"
#include "base/text.h"

namespace base {

namespace {

// The name of a NAME=value entry; the drive entries ("=C:=C:\dir") begin with their '='.
template <typename Char>
std::basic_string_view<Char> variable_name(std::basic_string_view<Char> entry) {
  const std::size_t equals = entry.find(Char{'='}, 1);
  return entry.substr(0, equals == std::basic_string_view<Char>::npos ? entry.size() : equals);
}

// Orders names as Windows keeps its blocks: by their upper-case form, code unit by code unit;
// names that differ only in letter case are the same name.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> strings{
      ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW};
  for (const wchar_t* entry = strings.get(); entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    entries.push_back(to_wtf8(entry));
  }
  return entries;
}

bool names_variable(std::string_view entry, std::string_view name) {
  // An entry without its '=' sets nothing, so it names no variable.
  if (entry.find('=', 1) == std::string_view::npos) return false;
  return compare_names(to_utf16(variable_name(entry)), to_utf16(name)) == 0;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const std::string& entry : entries) wide.push_back(to_utf16(entry));
  std::stable_sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(variable_name<wchar_t>(a), variable_name<wchar_t>(b)) < 0;
  });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  if (wide.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace base
