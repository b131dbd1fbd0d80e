#include "support/helper_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace support {
namespace {

namespace fs = std::filesystem;

TEST(HelperProgramsTest, ARelativePathIsTakenFromTheProgramsFolderAndAnAbsoluteOneKept) {
  // A root of this system ("/" or a drive), so that "absolute" means the same on both.
  const fs::path root = fs::current_path().root_path();
  const fs::path unpacked = root / "opt" / fs::path(u8"dossier d'été ü");
  const fs::path program = unpacked / "bin" / "handoff_checks";
  struct Row {
    fs::path program;
    fs::path given;
    fs::path expected;
  };
  const Row rows[] = {
      {program, "../libexec/handoff-checks/kerv.exe",
       unpacked / "libexec" / "handoff-checks" / "kerv.exe"},
      {program, "kerv.exe", unpacked / "bin" / "kerv.exe"},
      {program, "./../../elsewhere/kerv.exe", root / "opt" / "elsewhere" / "kerv.exe"},
      {program, root / "built" / "kerv.exe", root / "built" / "kerv.exe"},
      // The system could not tell where the program runs from: nothing to take it against.
      {fs::path{}, "../libexec/handoff-checks/kerv.exe", fs::path{}},
      {fs::path{}, root / "built" / "kerv.exe", root / "built" / "kerv.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given.generic_string());
    EXPECT_EQ(beside_program(row.program, row.given).make_preferred(),
              fs::path(row.expected).make_preferred());
  }
}

}  // namespace
}  // namespace support
