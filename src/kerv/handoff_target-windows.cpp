#include <system_error>

#include "kerv/handoff_target.h"

namespace kerv {

bool is_runnable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace kerv
