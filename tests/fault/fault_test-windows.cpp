// Why the tests that the POSIX side adds have no Windows form here.

#include <gtest/gtest.h>

namespace fault_test {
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
