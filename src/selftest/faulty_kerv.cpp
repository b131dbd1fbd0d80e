/*
 * Holds the path of the kerv.exe that the rows run against: FAULTY_KERV_SUBJECT hands the harness
 * one function that gives the default and one that stores the choice, and faulty_kerv then returns
 * what was stored.
 */
#include "selftest/faulty_kerv.h"

#include <string>
#include <utility>

#include "base/own_program.h"
#include "base/path_text.h"
#include "support/helper_programs.h"

namespace selftest {

namespace {

// Set by the entry before any row starts.
std::string chosen_faulty_kerv;

void use_faulty_kerv(std::string path) { chosen_faulty_kerv = std::move(path); }

}  // namespace

std::string default_faulty_kerv() {
  const auto place = base::path_from_text(FAULTY_KERV_BUILT_IN);
  // A built-in place that does not convert to a path is returned as its plain text.
  if (!place) return std::string(FAULTY_KERV_BUILT_IN);
  return base::path_text(support::beside_program(base::program_file(), *place));
}

const std::string& faulty_kerv() { return chosen_faulty_kerv; }

const harness::Subject FAULTY_KERV_SUBJECT{
    "kerv",
    "kerv.exe",
    "Run the checks against this kerv.exe, which commits the faults",
    &default_faulty_kerv,
    &use_faulty_kerv,
};

}  // namespace selftest
