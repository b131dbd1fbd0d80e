// A launched program for the command-line round trip of the Windows process runner: `argv` prints
// its arguments as the C runtime's own parser of the command line (wmain) gives them.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

void write_all(std::string_view bytes) {
  const HANDLE stream = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
      std::_Exit(3);
    }
    bytes.remove_prefix(wrote);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || std::wstring_view(argv[1]) != L"argv") return 2;
  // Each argument after the mode, ended by a NUL.
  std::string out;
  for (int i = 2; i < argc; ++i) out += utf8(argv[i]) + '\0';
  write_all(out);
  return 0;
}
