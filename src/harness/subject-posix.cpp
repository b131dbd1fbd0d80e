#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "harness/subject.h"

namespace harness::detail {

std::string why_not_runnable(const std::filesystem::path& file) {
  if (::access(file.c_str(), X_OK) == 0) return {};
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace harness::detail
