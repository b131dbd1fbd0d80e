#include <sys/auxv.h>

#include <string>
#include <system_error>

#include "base/exec_path.h"
#include "base/own_program.h"

namespace base {

namespace {

// The path the kernel started this program by; null where it passed none.
const char* exec_path() noexcept {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the auxiliary vector holds the string's address.
  return reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
}

// A relative exec path is relative to the directory the program started in, which it may leave
// later: that directory is taken before main runs, and only when it will be needed.
const std::filesystem::path START_DIR = [] {
  const char* started = exec_path();
  std::error_code error;
  if (started == nullptr || *started == '/') return std::filesystem::path{};
  std::filesystem::path dir = std::filesystem::current_path(error);
  return error ? std::filesystem::path{} : dir;
}();

}  // namespace

std::filesystem::path resolve_exec_path(std::string_view exec_path,
                                        const std::filesystem::path& start_dir) {
  if (exec_path.empty()) return {};
  std::filesystem::path path{std::string(exec_path)};
  if (path.is_relative()) {
    if (start_dir.empty()) return {};
    path = start_dir / path;
  }
  // canonical walks the links itself: it needs no /proc.
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(path, error);
  return error ? std::filesystem::path{} : file;
}

std::filesystem::path program_file() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return file;
  const char* started = exec_path();
  return started == nullptr ? std::filesystem::path{} : resolve_exec_path(started, START_DIR);
}

}  // namespace base
