#include <cstdlib>

#include "kerv/environment.h"

namespace kerv {

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path{text};
}

// The kernel's own link, so the answer holds however kerv was started.
std::filesystem::path running_executable() { return "/proc/self/exe"; }

}  // namespace kerv
