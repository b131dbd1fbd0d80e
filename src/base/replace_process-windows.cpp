/*
 * Holds the word that tells of a failed handover on Windows.
 */
#include "base/replace_process.h"

namespace base {

const std::string_view REPLACE_PROCESS_VERB = "spawn";

}  // namespace base
