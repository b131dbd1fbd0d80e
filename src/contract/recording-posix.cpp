/*
 * Hands a record's items on as they are, byte for byte.
 */
#include "contract/recording.h"

namespace contract {

const bool RECORDS_COMMAND_LINE = false;

std::string recorded_text(std::string_view item) { return std::string(item); }

}  // namespace contract
