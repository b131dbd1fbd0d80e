#include "contract/families.h"

namespace contract {

std::vector<harness::Entry> install_path_entries() { return {}; }

}  // namespace contract
