#pragma once

#include <string>

#include "harness/harness.h"

// Which faulty kerv.exe the rows run the checks against.
namespace selftest {

// The faulty kerv.exe that ships with this program, found relative to it (an installed or unpacked
// program: libexec/handoff-checks/faulty/kerv.exe beside its bin folder); else, in a build tree,
// the one this build made. Where neither is, the place an installed program keeps it.
std::string default_faulty_kerv();

// The faulty kerv.exe chosen for this run (default_faulty_kerv or --kerv), set before any row runs.
const std::string& faulty_kerv();

// The faulty kerv as the rows' subject: --kerv names it, default_faulty_kerv is the default.
extern const harness::Subject FAULTY_KERV_SUBJECT;

}  // namespace selftest
