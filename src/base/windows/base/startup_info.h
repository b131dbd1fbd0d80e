#pragma once

#include <windows.h>

#include <array>
#include <type_traits>

// How a Windows program tells CreateProcessW the standard handles of the child it starts.
namespace base {

// The start-up information of a child that gets `standard` as its input, output and error (a null
// slot leaves that stream without a handle), which it inherits when the call lets it inherit:
// STARTUPINFOW, or STARTUPINFOEXW with its attribute list still to be set.
template <class Info = STARTUPINFOW>
Info startup_info(const std::array<HANDLE, 3>& standard) noexcept {
  static_assert(std::is_same_v<Info, STARTUPINFOW> || std::is_same_v<Info, STARTUPINFOEXW>);
  Info info{};
  STARTUPINFOW* startup = nullptr;
  if constexpr (std::is_same_v<Info, STARTUPINFOEXW>) {
    startup = &info.StartupInfo;
  } else {
    startup = &info;
  }
  startup->cb = sizeof info;
  startup->dwFlags = STARTF_USESTDHANDLES;
  startup->hStdInput = standard[0];
  startup->hStdOutput = standard[1];
  startup->hStdError = standard[2];
  return info;
}

}  // namespace base
