#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kerv/spool/messages.h"
#include "kerv/spool/test_util.h"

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

// A file holding size bytes, open for reading at its start.
UniqueFd input_of_size(const std::filesystem::path& file, std::size_t size) {
  write_text(file, std::string(size, 'm'));
  return UniqueFd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
}

TEST(MessagesTest, InputIsStreamedUpToTheCapAndUnreadableInputIsAnError) {
  Registered listener;
  ScratchDir scratch;
  SpoolFault fault;
  {
    const auto input = input_of_size(scratch.path() / "max", MAX_MESSAGE_BYTES);
    const auto id = send_message_from(listener.paths, input.get(), fault);
    ASSERT_TRUE(id.has_value()) << fault.message();
    EXPECT_EQ(std::filesystem::file_size(listener.paths.inbox / *id), MAX_MESSAGE_BYTES);
  }
  {
    const auto input = input_of_size(scratch.path() / "over", MAX_MESSAGE_BYTES + 1);
    EXPECT_FALSE(send_message_from(listener.paths, input.get(), fault).has_value());
    EXPECT_EQ(fault.error, std::errc::file_too_large);
  }
  const UniqueFd directory{::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  EXPECT_FALSE(send_message_from(listener.paths, directory.get(), fault).has_value());
  EXPECT_EQ(fault.error, std::errc::is_a_directory);
  const int closed = ::dup(0);
  ::close(closed);
  EXPECT_FALSE(send_message_from(listener.paths, closed, fault).has_value());
  EXPECT_EQ(fault.error, std::errc::bad_file_descriptor);
  // What kerv's entry opens in place of a closed standard input.
  const UniqueFd write_only{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  EXPECT_FALSE(send_message_from(listener.paths, write_only.get(), fault).has_value());
  EXPECT_EQ(fault.error, std::errc::bad_file_descriptor);
  // One message, and nothing left of the refused ones.
  EXPECT_EQ(listener.after("").size(), 1U);
  EXPECT_EQ(listener.entries(), 3U);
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
