#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kerv/spool/messages.h"
#include "kerv/spool/test_util.h"

// What only POSIX systems give a message: FIFOs, links, descriptors told unfit before reading,
// other users. The rest is tested once, in messages_test.cpp.
namespace kerv {
namespace {

using testing::Registered;
using testing::ScratchDir;
using testing::write_text;

TEST(MessagesTest, AMessageThatIsNotARegularFileIsNotRead) {
  Registered listener;
  ScratchDir outside;
  write_text(outside.path() / "secret", "outside");
  const std::string link = make_message_id(1, 1, 1);
  const std::string fifo = make_message_id(1, 1, 2);
  std::filesystem::create_symlink(outside.path() / "secret", listener.paths.inbox / link);
  ASSERT_EQ(::mkfifo((listener.paths.inbox / fifo).c_str(), 0600), 0);
  std::error_code error;
  EXPECT_FALSE(read_message(listener.dirs(), link, error).has_value());
  EXPECT_EQ(error, FileError::symbolic_link);
  EXPECT_FALSE(read_message(listener.dirs(), fifo, error).has_value());
  EXPECT_EQ(error, FileError::not_regular_file);
}

// Where the first read would fail on Windows, POSIX systems tell the descriptor unfit at once.
TEST(MessagesTest, AWriteOnlyInputIsABadDescriptor) {
  Registered listener;
  const UniqueNative write_only{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  SpoolFault fault;
  EXPECT_FALSE(send_message_from(listener.paths, write_only.get(), fault).has_value());
  EXPECT_EQ(fault.error, std::errc::bad_file_descriptor);
}

TEST(MessagesTest, AMessageIsReadableByTheInboxOwnerOrRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  constexpr uid_t OWNER = 54321;
  Registered listener;
  ASSERT_EQ(::chown(listener.paths.inbox.c_str(), OWNER, OWNER), 0);
  const auto id = listener.send("from root");
  struct stat message {};
  ASSERT_EQ(::stat((listener.paths.inbox / id).c_str(), &message), 0);
  EXPECT_EQ(message.st_uid, OWNER);

  // Another user who may write to the inbox still could not hand the message over.
  for (const auto& dir : {listener.qel.path(), listeners_root(listener.qel.path())}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(listener.paths.dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(listener.paths.inbox.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(listener.paths.info.c_str(), 0644), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(OWNER + 1) != 0 || ::setuid(OWNER + 1) != 0) ::_exit(2);
    SpoolFault fault;
    const bool sent = send_message(listener.paths, "from another user", fault).has_value();
    ::_exit(!sent && fault.error == SpoolError::foreign_inbox ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listener.after("").size(), 1U);
}

}  // namespace
}  // namespace kerv
