#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <filesystem>
#include <string>

#include "base/exec_path.h"
#include "base/own_program.h"
#include "base/testing/scratch.h"

// Where /proc is missing, a program finds itself by the path it was started by.
namespace base {
namespace {

namespace fs = std::filesystem;

TEST(OwnProgramLinuxTest, AnExecPathNamesItsFileAbsoluteWithoutLinksOrNothing) {
  const testing::ScratchDir scratch;
  const fs::path program = scratch.path() / "bin" / "handoff_checks";
  testing::write_text(program, "");
  fs::create_directory_symlink(scratch.path() / "bin", scratch.path() / "linked bin");
  fs::create_symlink(program, scratch.path() / "alias");
  struct Row {
    std::string exec_path;
    fs::path start_dir;
    fs::path expected;
  };
  const Row rows[] = {
      {program.string(), {}, program},
      {"bin/handoff_checks", scratch.path(), program},
      {"./bin/../bin/handoff_checks", scratch.path(), program},
      {"handoff_checks", scratch.path() / "bin", program},
      // A link to the program, or to its folder, names the program where it really is.
      {"linked bin/handoff_checks", scratch.path(), program},
      {(scratch.path() / "alias").string(), {}, program},
      // Moved or removed since it started.
      {"bin/kerv.exe", scratch.path(), {}},
      {"", scratch.path(), {}},
      // A relative path with nothing to take it against.
      {"bin/handoff_checks", {}, {}},
  };
  const fs::path expected_program = fs::canonical(program);
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.exec_path + "' from '" + row.start_dir.string() + "'");
    EXPECT_EQ(resolve_exec_path(row.exec_path, row.start_dir),
              row.expected.empty() ? fs::path{} : expected_program);
  }
}

// The kernel's exec path, taken against the directory this test started in, is the file that
// /proc names.
TEST(OwnProgramLinuxTest, TheKernelsExecPathNamesTheProgramThatProcNames) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the auxiliary vector holds the string's address.
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  ASSERT_NE(started, nullptr);
  const fs::path program = program_file();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(resolve_exec_path(started, fs::current_path()), program);
}

}  // namespace
}  // namespace base
