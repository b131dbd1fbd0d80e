#include "selftest/selftest.h"

// Compiled into each program with where it finds the faulty kerv: the one of its build tree, or,
// for a program that installs, its place relative to the program's own folder.
namespace selftest {
constinit const std::string_view FAULTY_KERV_BUILT_IN{FAULTY_KERV_PLACE};
}  // namespace selftest
