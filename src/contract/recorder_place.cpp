#include "contract/recording.h"

// Compiled into each program with where it finds the recorder: the one of its build tree, or, for
// a program that installs, its place relative to the program's own folder.
namespace contract {
constinit const std::string_view RECORDER_BUILT_IN{RECORDER_PLACE};
}  // namespace contract
