#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

// What only POSIX systems put where the spool must be: dangling links, FIFOs, a QEL_HOME that is
// a link, and other systems' device names as ordinary names. The rest is in layout_test.cpp.
namespace kerv {
namespace {

using testing::ScratchDir;

TEST(LayoutPosixTest, DeviceNamesOfOtherSystemsAreOrdinaryNamesHere) {
  for (const char* name : {"CON", "nul", "com1.txt", "LPT9", "aux.json", "name."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_reserved_file_name(name));
    EXPECT_TRUE(is_valid_listener_name(name));
  }
}

// Links that lead somewhere, and the other type, are refused on every system (layout_test.cpp).
TEST(LayoutPosixTest, ADanglingLinkOrAFifoWhereTheSpoolMustBeIsRefused) {
  for (const std::string component : testing::SPOOL_COMPONENTS) {
    {
      SCOPED_TRACE(component + " as a dangling link");
      testing::Replaced replaced(component);
      std::filesystem::create_symlink(replaced.outside.path() / "absent", replaced.at);
      replaced.expect_refused(FileError::symbolic_link);
    }
    {
      SCOPED_TRACE(component + " as a FIFO");
      testing::Replaced replaced(component);
      ASSERT_EQ(::mkfifo(replaced.at.c_str(), 0600), 0);
      replaced.expect_refused(replaced.is_dir ? FileError::not_directory
                                              : FileError::not_regular_file);
    }
  }
}

TEST(LayoutPosixTest, QelHomeItselfMayBeALink) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.path() / "real");
  std::filesystem::create_symlink(scratch.path() / "real", scratch.path() / "qel");
  const auto paths = ListenerPaths::of(scratch.path() / "qel", "l1");
  SpoolFault fault;
  std::optional<std::int64_t> live_pid;
  const auto registration =
      Registration::acquire(paths, {"l1", "t", false, NO_NATIVE_HANDLE}, fault, live_pid);
  ASSERT_TRUE(registration.has_value()) << fault.message();
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "real" / "kervery" / "l1" / "info.json"));
}

}  // namespace
}  // namespace kerv
