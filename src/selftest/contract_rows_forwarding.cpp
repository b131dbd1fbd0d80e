#include "selftest/contract_rows.h"

namespace selftest {

std::vector<Row> forwarding_rows() { return {}; }

}  // namespace selftest
