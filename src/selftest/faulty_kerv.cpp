#include "selftest/faulty_kerv.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/own_program.h"
#include "base/path_text.h"

namespace selftest {

namespace {

namespace fs = std::filesystem;

// Set by the entry before any row starts.
std::string chosen_faulty_kerv;

// Where this build made it (FAULTY_KERV_BUILD_PATH, from the build).
constexpr std::string_view BUILT_FAULTY_KERV{FAULTY_KERV_BUILD_PATH};

void use_faulty_kerv(std::string path) { chosen_faulty_kerv = std::move(path); }

}  // namespace

std::string default_faulty_kerv() {
  const fs::path program = base::program_file();
  const fs::path installed =
      program.parent_path().parent_path() / "libexec" / "handoff-checks" / "faulty" / "kerv.exe";
  std::error_code error;
  if (!program.empty() && fs::is_regular_file(installed, error)) return base::path_text(installed);
  if (const auto built = base::path_from_text(BUILT_FAULTY_KERV)) {
    if (fs::is_regular_file(*built, error)) return std::string(BUILT_FAULTY_KERV);
  }
  return base::path_text(installed);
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
