#include <filesystem>
#include <string>
#include <system_error>

#include "base/links.h"
#include "contract/install_path_cases.h"
#include "support/fixtures.h"

namespace contract {

namespace {

// Whether this system makes a link of that kind, tried once in a directory of its own: Windows
// makes junctions for every user and symbolic links for some, Wine makes neither.
bool makes(base::LinkKind kind) {
  std::error_code error;
  auto scratch = support::TempDir::create(error);
  if (!scratch) return false;
  return base::make_system_link(kind, scratch->path() / "link", scratch->path()).empty();
}

}  // namespace

std::vector<InstallPathCase> platform_install_path_cases() {
  std::vector<InstallPathCase> cases{
      {.name = "contract::install_path::own_dir_in_other_letter_case",
       .named = Named::own_in_other_letter_case},
      {.name = "contract::install_path::own_dir_verbatim", .named = Named::own_verbatim},
      {.name = "contract::install_path::own_dir_with_forward_slashes",
       .named = Named::own_with_forward_slashes},
      // Another file by the same-file rule, though one file record: a handoff is pending there.
      {.name = "contract::install_path::hard_link_elsewhere", .named = Named::hard_link_elsewhere},
  };
  // Listed only where the system makes them, so that none passes without being built.
  if (makes(base::LinkKind::junction)) {
    cases.push_back({.name = "contract::install_path::own_dir_through_a_junction",
                     .named = Named::own_through_junction});
  }
  if (makes(base::LinkKind::directory_link)) {
    cases.push_back({.name = "contract::install_path::own_dir_through_a_symbolic_link",
                     .named = Named::own_through_symbolic_link});
  }
  return cases;
}

}  // namespace contract
