#include "contract/families.h"

namespace contract {

std::vector<harness::Entry> manifest_entries() { return {}; }

}  // namespace contract
