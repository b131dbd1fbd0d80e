/*
 * Asks the system whether the real user may execute the file; a refusal comes back as error text.
 */
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/system_error.h"
#include "harness/subject.h"

namespace harness::detail {

std::string why_not_runnable(const std::filesystem::path& file) {
  if (::access(file.c_str(), X_OK) == 0) return {};
  return base::last_system_error().message();
}

}  // namespace harness::detail
