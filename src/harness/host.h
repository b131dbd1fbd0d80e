#pragma once

#include <string>

namespace harness::detail {

// This machine's network name; "localhost" when it cannot be read.
std::string host_name();

}  // namespace harness::detail
