#include "selftest/contract_rows.h"

namespace selftest {

std::vector<Row> manifest_rows() { return {}; }

}  // namespace selftest
