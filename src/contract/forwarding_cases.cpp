#include "contract/families.h"

namespace contract {

std::vector<harness::Entry> forwarding_entries() { return {}; }

}  // namespace contract
