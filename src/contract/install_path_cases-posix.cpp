#include "contract/install_path_cases.h"

namespace contract::install_path {

// Names that POSIX file systems allow and Windows refuses.
std::vector<CopyCase> platform_copy_cases() {
  return {
      {.name = "contract::install_path::double_quote", .dir_name = "say \"hi\""},
      {.name = "contract::install_path::trailing_space", .dir_name = "trailing space "},
      {.name = "contract::install_path::backslash_backtick_and_star",
       .dir_name = "back\\slash `tick` *"},
  };
}

}  // namespace contract::install_path
