#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

// What only POSIX systems put in a listener's way: FIFOs, dangling links, removal of a file that
// is held, other systems' device names. The rest is tested once, in listener_test.cpp.
namespace kerv {
namespace {

using testing::Home;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// A process this one may not signal (init, for a user other than root) lives all the same.
TEST(ListenerTest, LivenessDoesNotHangOnPermissionToSignal) { EXPECT_TRUE(is_process_alive(1)); }

TEST(ListenerTest, DeviceNamesOfOtherSystemsAreOrdinaryNamesHere) {
  for (const char* name : {"CON", "nul", "com1.txt", "LPT9", "aux.json", "name."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_reserved_file_name(name));
    EXPECT_TRUE(is_valid_listener_name(name));
  }
}

// Windows keeps a removed file's name while kerv holds the file (it is only marked for removal),
// so another's marker cannot take its place there meanwhile.
TEST(ListenerTest, ReadyIsRemovedOnlyWhileItIsStillTheOneMade) {
  Home home;
  {
    const auto registration = home.acquire();
    ASSERT_TRUE(registration.has_value());
    std::filesystem::remove(home.paths.ready);
    write_text(home.paths.ready, "someone else's");
  }
  EXPECT_EQ(read_text(home.paths.ready), "someone else's");
}

TEST(ListenerTest, SetupGoesThroughNoLinkInTheInbox) {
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

// Links that lead somewhere, and the other type, are refused on every system (listener_test.cpp).
TEST(ListenerTest, ADanglingLinkOrAFifoWhereTheSpoolMustBeIsRefused) {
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

TEST(ListenerTest, QelHomeItselfMayBeALink) {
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

TEST(ListenerTest, AnUnreadableRegistryIsAnErrorAndAnUnreadableRecordIsShown) {
  ScratchDir scratch;
  SpoolFault fault;
  // QEL_HOME a file, kervery a file or a link: no listing at all.
  write_text(scratch.path() / "file-home", "");
  EXPECT_FALSE(list_listeners(scratch.path() / "file-home", fault).has_value());
  EXPECT_EQ(fault.error, std::errc::not_a_directory);
  write_text(scratch.path() / "h1" / "kervery", "");
  EXPECT_FALSE(list_listeners(scratch.path() / "h1", fault).has_value());
  EXPECT_EQ(fault.error, FileError::not_directory);
  std::filesystem::create_directories(scratch.path() / "h2");
  std::filesystem::create_symlink(scratch.path() / "h1", scratch.path() / "h2" / "kervery");
  EXPECT_FALSE(list_listeners(scratch.path() / "h2", fault).has_value());
  EXPECT_EQ(fault.error, FileError::symbolic_link);

  const auto home = scratch.path() / "h3";
  write_text(ListenerPaths::of(home, "bad-json").info, "{");
  write_text(ListenerPaths::of(home, "ok").info, make_listener_record("ok", "s", 1, "t"));
  std::filesystem::create_directories(ListenerPaths::of(home, "linked-record").dir);
  std::filesystem::create_symlink(ListenerPaths::of(home, "ok").info,
                                  ListenerPaths::of(home, "linked-record").info);
  std::filesystem::create_symlink(ListenerPaths::of(home, "ok").dir,
                                  ListenerPaths::of(home, "linked-dir").dir);
  const auto listeners = list_listeners(home, fault);
  ASSERT_TRUE(listeners.has_value()) << fault.message();
  ASSERT_EQ(listeners->size(), 4U);
  EXPECT_EQ((*listeners)[0].name, "bad-json");
  EXPECT_EQ((*listeners)[0].unreadable, "info.json is not a JSON object");
  EXPECT_EQ((*listeners)[1].name, "linked-dir");
  EXPECT_NE((*listeners)[1].unreadable.find("symbolic link"), std::string::npos);
  EXPECT_EQ((*listeners)[2].name, "linked-record");
  EXPECT_NE((*listeners)[2].unreadable.find("symbolic link"), std::string::npos);
  EXPECT_EQ((*listeners)[3].name, "ok");
  EXPECT_EQ((*listeners)[3].unreadable, "");
}

}  // namespace
}  // namespace kerv
