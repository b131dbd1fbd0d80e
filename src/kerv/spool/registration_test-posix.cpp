#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kerv/spool/registration.h"
#include "kerv/spool/test_util.h"

// Registration with what only POSIX systems allow: removing a file that is held, and links in the
// inbox that setup empties. The rest is in registration_test.cpp.
namespace kerv {
namespace {

using testing::Home;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Windows keeps a removed file's name while kerv holds the file (it is only marked for removal),
// so another's marker cannot take its place there meanwhile.
TEST(RegistrationPosixTest, ReadyIsRemovedOnlyWhileItIsStillTheOneMade) {
  Home home;
  {
    const auto registration = home.acquire();
    ASSERT_TRUE(registration.has_value());
    std::filesystem::remove(home.paths.ready);
    write_text(home.paths.ready, "someone else's");
  }
  EXPECT_EQ(read_text(home.paths.ready), "someone else's");
}

TEST(RegistrationPosixTest, SetupGoesThroughNoLinkInTheInbox) {
  Home home;
  ScratchDir outside;
  write_text(outside.path() / "precious", "x");
  std::filesystem::create_directories(home.paths.inbox / "sub" / "deeper");
  std::filesystem::create_symlink(outside.path(), home.paths.inbox / "sub" / "deeper" / "out");
  std::filesystem::create_symlink(outside.path(), home.paths.inbox / "out");
  ASSERT_TRUE(home.acquire(/*setup=*/true).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(home.paths.inbox));
  EXPECT_EQ(read_text(outside.path() / "precious"), "x");
}

}  // namespace
}  // namespace kerv
