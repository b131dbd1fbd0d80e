/*
 * Sends message bodies from raw Windows handles and checks what lands in the listener's inbox.
 * Bodies come from a file at the size cap, a file one byte over it, no handle, a write-only handle
 * and a pipe. Each test registers its own listener, so the counts at its end cover only its own
 * sends.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "base/unique_handle.h"
#include "kerv/spool/messages.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::Registered;
using testing::ScratchDir;
using testing::write_text;

// A file holding size bytes, open for reading at its start.
base::UniqueHandle input_of_size(const std::filesystem::path& file, std::size_t size) {
  write_text(file, std::string(size, 'm'));
  return base::UniqueHandle{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
}

TEST(MessagesWindowsTest, InputIsStreamedUpToTheCapAndUnreadableInputIsAnError) {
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
    // The cap is 16777216 bytes, so this body of 16777217 is the smallest that must be refused.
    const auto input = input_of_size(scratch.path() / "over", MAX_MESSAGE_BYTES + 1);
    EXPECT_FALSE(send_message_from(listener.paths, input.get(), fault).has_value());
    EXPECT_EQ(fault.error, std::errc::file_too_large);
  }
  EXPECT_FALSE(send_message_from(listener.paths, NO_NATIVE_HANDLE, fault).has_value());
  EXPECT_EQ(fault.error, std::errc::bad_file_descriptor);
  // Open for writing only: its first read fails, before anything is placed.
  const base::UniqueHandle write_only{::CreateFileW((scratch.path() / "w").c_str(), GENERIC_WRITE,
                                                    0, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
  ASSERT_TRUE(write_only);
  EXPECT_FALSE(send_message_from(listener.paths, write_only.get(), fault).has_value());
  // Only the presence of an error is required here, not a particular code.
  EXPECT_TRUE(fault.error);
  // The one message is the body of exactly the cap, so none of the four later attempts placed
  // anything.
  EXPECT_EQ(listener.after("").size(), 1U);
  EXPECT_EQ(listener.temporaries(), 0U);
}

TEST(MessagesWindowsTest, InputFromAPipeIsReadToItsEnd) {
  Registered listener;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const base::UniqueHandle reader{read_end};
  base::UniqueHandle writer{write_end};
  // More than one pipe buffer, written while the sender reads.
  const std::string body(300 * 1024, 'p');
  std::thread write([&] {
    DWORD wrote = 0;
    ::WriteFile(writer.get(), body.data(), static_cast<DWORD>(body.size()), &wrote, nullptr);
    // Closing the write end is what ends the input. While it stays open the sender's read keeps
    // waiting for more, and the join below is never reached.
    writer.reset();
  });
  SpoolFault fault;
  const auto id = send_message_from(listener.paths, reader.get(), fault);
  // Joined before any fatal assertion: ASSERT_TRUE returns from the test on failure, and
  // destroying a thread that is still joinable ends the whole process.
  write.join();
  ASSERT_TRUE(id.has_value()) << fault.message();
  EXPECT_EQ(testing::read_text(listener.paths.inbox / *id), body);
}

}  // namespace
}  // namespace kerv
