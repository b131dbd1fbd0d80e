#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::Home;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

TEST(ListenerTest, LivenessAsksTheSystemAndNeverAddressesGroups) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // reaped: the pid names no process now

  EXPECT_TRUE(is_process_alive(::getpid()));
  EXPECT_TRUE(is_process_alive(1));  // alive, whether or not we may signal it
  EXPECT_FALSE(is_process_alive(child));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  EXPECT_FALSE(is_process_alive(std::numeric_limits<std::int64_t>::max()));
}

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

TEST(ListenerTest, ASeededRegistrationOfALiveProcessCounts) {
  Home home;
  ASSERT_TRUE(home.acquire().has_value());
  // A registration written without the lock, naming another live process (pid 1 always lives).
  write_text(home.paths.info, make_listener_record("l1", "2026-04-19T00:00:00Z", 1, "test"));
  write_text(home.paths.ready, "");
  SpoolFault fault;
  std::optional<std::int64_t> live_pid;
  EXPECT_FALSE(home.acquire(fault, live_pid).has_value());
  EXPECT_EQ(fault.error, SpoolError::listener_live);
  EXPECT_EQ(live_pid, 1);
  EXPECT_TRUE(std::filesystem::exists(home.paths.ready));
}

TEST(ListenerTest, ALinkOrSpecialFileWhereTheSpoolMustBeIsRefused) {
  // kind: how the component is replaced; each leaves the outside directory untouched.
  enum class Kind { link_to_dir, link_to_file, dangling_link, fifo, wrong_type };
  const struct {
    Kind kind;
    const char* label;
  } kinds[] = {{Kind::link_to_dir, "link to a directory"},
               {Kind::link_to_file, "link to a file"},
               {Kind::dangling_link, "dangling link"},
               {Kind::fifo, "FIFO"},
               {Kind::wrong_type, "the other type"}};
  const char* components[] = {"kervery", "l1", "inbox", "info.json", "ready", "poll.lock"};
  for (const auto& kind : kinds) {
    for (const std::string component : components) {
      SCOPED_TRACE(component + " as " + kind.label);
      Home home;
      ScratchDir outside;
      write_text(outside.path() / "file", "outside");
      std::filesystem::create_directory(outside.path() / "dir");
      const bool is_dir = component == "kervery" || component == "l1" || component == "inbox";
      const auto at = component == "kervery" ? listeners_root(home.qel.path())
                      : component == "l1"    ? home.paths.dir
                                             : home.paths.dir / component;
      std::filesystem::create_directories(at.parent_path());
      switch (kind.kind) {
        case Kind::link_to_dir:
          std::filesystem::create_symlink(outside.path() / "dir", at);
          break;
        case Kind::link_to_file:
          std::filesystem::create_symlink(outside.path() / "file", at);
          break;
        case Kind::dangling_link:
          std::filesystem::create_symlink(outside.path() / "absent", at);
          break;
        case Kind::fifo:
          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
        case Kind::wrong_type:
          if (is_dir) {
            write_text(at, "");
          } else {
            std::filesystem::create_directory(at);
          }
          break;
      }
      SpoolFault fault;
      std::optional<std::int64_t> live_pid;
      EXPECT_FALSE(home.acquire(fault, live_pid, /*setup=*/true).has_value());
      EXPECT_EQ(fault.path, at);
      const bool link = kind.kind != Kind::fifo && kind.kind != Kind::wrong_type;
      EXPECT_EQ(fault.error, link     ? make_error_code(FileError::symbolic_link)
                             : is_dir ? make_error_code(FileError::not_directory)
                                      : make_error_code(FileError::not_regular_file))
          << fault.message();
      EXPECT_EQ(read_text(outside.path() / "file"), "outside");
      EXPECT_TRUE(std::filesystem::is_empty(outside.path() / "dir"));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()),
                              std::filesystem::directory_iterator()),
                2);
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
