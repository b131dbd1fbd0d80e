#include "contract/install_path_cases.h"

namespace contract {

std::vector<InstallPathCase> platform_install_path_cases() {
  return {
      // Names that POSIX file systems allow and Windows refuses.
      {.name = "contract::install_path::double_quote", .dir_name = "say \"hi\""},
      {.name = "contract::install_path::trailing_space", .dir_name = "trailing space "},
      {.name = "contract::install_path::backslash_backtick_and_star",
       .dir_name = "back\\slash `tick` *"},
      {.name = "contract::install_path::own_dir_through_a_symbolic_link",
       .named = Named::own_through_symbolic_link},
      // Another file by the same-file rule, though one inode: a handoff is pending there.
      {.name = "contract::install_path::hard_link_elsewhere", .named = Named::hard_link_elsewhere},
  };
}

}  // namespace contract
