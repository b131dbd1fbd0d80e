#pragma once

#include <vector>

#include "selftest/table.h"

// The rows that prove the contract checks of --thorough, family by family, each in a file of its
// own beside the table.
namespace selftest {

std::vector<Row> manifest_rows();    // contract_rows_manifest.cpp
std::vector<Row> forwarding_rows();  // contract_rows_forwarding.cpp: forwarding and install paths
std::vector<Row> recorded_rows();    // contract_rows_recorded.cpp

}  // namespace selftest
