// The fault table's Windows side, and why the tests that the POSIX side adds to the table have no
// Windows form here.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/win32.h"
#include "fault_test.h"

namespace fault_test {

// GetTempPathW takes TMP first, then TEMP.
std::vector<std::string> temp_directory_variables() { return {"TMP", "TEMP"}; }

std::string missing_program_message() {
  return base::windows_error(ERROR_FILE_NOT_FOUND).message();
}

// The check program runs in the job of the runner that started it, which ends whatever is left in
// it as the run returns: no process of the run can be seen, or outlive it, afterwards.
std::optional<std::vector<std::string>> processes_left_behind(const fs::path&) {
  return std::nullopt;
}

// A tool run's job ends what the tool left in it once that held the output past the run's end.
const bool DAEMONS_OUTLIVE_THE_RUN = false;

std::size_t daemons_left_behind(const fs::path&) { return 0; }

void end_daemons(const fs::path&) {}

namespace {

TEST(InterruptTest, PosixOnly) {
  GTEST_SKIP() << "Ctrl-C reaches a Windows program only through a console it shares, and the "
                  "runner starts the check program in a process group of its own, which Windows "
                  "starts with Ctrl-C disabled (Wine sends no Ctrl-Break); the harness's own "
                  "Windows test takes Ctrl-C through a console";
}

TEST(JobControlTest, PosixOnly) { GTEST_SKIP() << "Windows has no job control (Ctrl-Z)"; }

TEST(UnwritableReportTest, PosixOnly) {
  GTEST_SKIP() << "Windows has no full device, and the runner has no way yet to close its end of "
                  "the output pipe in the middle of a run";
}

}  // namespace
}  // namespace fault_test
