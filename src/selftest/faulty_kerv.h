#pragma once

#include <string>
#include <string_view>

#include "harness/harness.h"

// Which faulty kerv.exe the rows run the checks against.
namespace selftest {

// Where this program finds its faulty kerv.exe, compiled into each program: the one its build tree
// made (absolute), or for a program that installs the place the install puts it, relative to the
// program's own folder (../libexec/handoff-checks/faulty/kerv.exe).
extern const std::string_view FAULTY_KERV_BUILT_IN;

// FAULTY_KERV_BUILT_IN as the running program finds it, whether or not anything is there; empty
// when a relative one has no program folder to be taken against.
std::string default_faulty_kerv();

// The faulty kerv.exe chosen for this run (default_faulty_kerv or --kerv), set before any row runs.
const std::string& faulty_kerv();

// The faulty kerv as the rows' subject: --kerv names it, default_faulty_kerv is the default.
extern const harness::Subject FAULTY_KERV_SUBJECT;

}  // namespace selftest
