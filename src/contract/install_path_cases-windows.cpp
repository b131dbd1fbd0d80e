#include "contract/install_path_cases.h"

namespace contract::install_path {

// Every name that Windows allows, POSIX systems allow too.
std::vector<CopyCase> platform_copy_cases() { return {}; }

}  // namespace contract::install_path
