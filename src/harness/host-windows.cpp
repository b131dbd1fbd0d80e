#include <windows.h>

#include <iterator>
#include <string>

#include "base/text.h"
#include "harness/host.h"

namespace harness::detail {

std::string host_name() {
  // The host name without its domain, as other systems give it, rather than the NetBIOS name,
  // which is cut to 15 upper-case characters.
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) == 0 || size == 0) {
    return "localhost";
  }
  return base::to_utf8(std::wstring_view(name, size));
}

}  // namespace harness::detail
