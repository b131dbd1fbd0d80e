#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kerv/spool/listing.h"
#include "kerv/spool/test_util.h"

// Listing with what only POSIX systems have: a process this one may not signal, links and files
// where the registry's directories must be. The rest is in listing_test.cpp.
namespace kerv {
namespace {

using testing::ScratchDir;
using testing::write_text;

// A process this one may not signal (init, for a user other than root) lives all the same.
TEST(ListingPosixTest, LivenessDoesNotHangOnPermissionToSignal) {
  EXPECT_TRUE(is_process_alive(1));
}

TEST(ListingPosixTest, AnUnreadableRegistryIsAnErrorAndAnUnreadableRecordIsShown) {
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
