#include "support/fixtures.h"

// Compiled into each check program with the path of the kerv it runs against.
namespace support {
constinit const std::string_view CLI_EXE_PATH{KERV_CLI_EXE_PATH};
}  // namespace support
