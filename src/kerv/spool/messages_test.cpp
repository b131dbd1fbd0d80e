/*
 * Checks messages from naming to delivery: how ids sort and count on, how a send picks a name and
 * takes its body, how the cursor is stored and which text a delivery line holds. Tests that touch
 * the disk build their own registered listener or scratch directory, so none depends on another's
 * files. Several write straight into the inbox, last_id or cursor file to set up a state that
 * ordinary sends would not produce. Failures are judged by the error as well as by what is left on
 * disk.
 */
#include "kerv/spool/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::closed_handle;
using testing::make_pipe;
using testing::open_for_reading;
using testing::open_write_only;
using testing::read_text;
using testing::Registered;
using testing::ScratchDir;
using testing::write_text;

TEST(MessagesTest, IdsSortByTimeThenPidThenCounter) {
  // Listed in the order they must sort. The first has the larger pid and counter but the earlier
  // time, and the time decides. Zero padding makes text order equal number order: unpadded, "999"
  // would sort after "1000". The last time is the largest 64-bit value and fills all 20 digits.
  const std::vector<std::string> ids = {
      make_message_id(999, 99999, 5),
      make_message_id(1000, 7, 2),
      make_message_id(1000, 8, 0),
      make_message_id(1000, 8, 1),
      make_message_id(18446744073709551615ULL, 4194304, 999999),
  };
  EXPECT_EQ(ids[0], "00000000000000000999-0000099999-000005.msg");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_TRUE(is_message_id(ids[i]));
    if (i > 0) {
      // Comparing neighbours is enough, since string order is transitive.
      EXPECT_LT(ids[i - 1], ids[i]);
    }
  }
}

TEST(MessagesTest, OtherFileNamesAreNotMessages) {
  const std::string valid = make_message_id(1, 2, 3);
  // The first character replaced in place: GCC 12 warns falsely about "x" + valid.substr(1).
  const auto first_as = [&](char first) {
    std::string name = valid;
    name[0] = first;
    return name;
  };
  // Each name but the first is a near miss: one digit short, a wrong first character, a valid id
  // with a suffix, and a name of the right length with a letter in its pid field.
  for (const std::string& name :
       {std::string("foo.msg"), valid.substr(1), first_as('x'), valid + ".tmp", first_as('.'),
        std::string("00000000000000000001-000000000x-000003.msg")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_message_id(name));
  }
}

TEST(MessagesTest, TheNextIdCountsOnWithoutWrapping) {
  struct Row {
    std::string id;
    std::optional<std::string> next;
  };
  // The 36 digits count as one number, so a full counter carries into the pid: 99999 with 999999
  // becomes 100000 with 000000. A full pid carries into the time, which may then pass the 64-bit
  // maximum, ending in 616 instead of 615. Only when all digits are nines is there no next id.
  const Row rows[] = {
      {"00000000000000000999-0000099999-000005.msg", "00000000000000000999-0000099999-000006.msg"},
      {"00000000000000000999-0000099999-999999.msg", "00000000000000000999-0000100000-000000.msg"},
      {"18446744073709551615-0000000001-000000.msg", "18446744073709551615-0000000001-000001.msg"},
      {"18446744073709551615-9999999999-999999.msg", "18446744073709551616-0000000000-000000.msg"},
      {"99999999999999999999-9999999999-999998.msg", "99999999999999999999-9999999999-999999.msg"},
      {"99999999999999999999-9999999999-999999.msg", std::nullopt},
      {"not an id", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(next_message_id(row.id), row.next);
  }
}

TEST(MessagesTest, SentMessagesArriveInOrderPastTheCursor) {
  Registered listener;
  const auto first = listener.send("one");
  const auto second = listener.send("two");
  // As text this name sorts after every id, because 'f' is greater than any digit. Only the check
  // of its form keeps it out of the results below, even past the second message.
  write_text(listener.paths.inbox / "foo.msg", "not a message");

  EXPECT_EQ(listener.after(""), (std::vector{first, second}));
  // The cursor itself is excluded, so a message already delivered does not come back.
  EXPECT_EQ(listener.after(first), (std::vector{second}));
  EXPECT_TRUE(listener.after(second).empty());
  EXPECT_EQ(read_text(listener.paths.inbox / first), "one");
  // The listener's own files and the inbox: no temporary file left behind.
  EXPECT_EQ(listener.temporaries(), 0U);
}

TEST(MessagesTest, SendingToAnUnregisteredListenerFails) {
  ScratchDir qel;
  SpoolFault fault;
  EXPECT_FALSE(send_message(ListenerPaths::of(qel.path(), "nobody"), "x", fault).has_value());
  EXPECT_EQ(fault.error, SpoolError::unknown_listener);
  // A refused send must not create the listeners' root as a side effect.
  EXPECT_FALSE(std::filesystem::exists(listeners_root(qel.path())));
}

TEST(MessagesTest, EveryMessageIsNamedAfterTheLastWhateverTheClockSays) {
  struct Row {
    const char* label;
    const char* file;  // where the future name is found
    std::string future;
  };
  const Row rows[] = {
      // Names from a clock that has since been set back.
      {"cursor", "cursor", make_message_id(9'000'000'000'000'000'000ULL, 1, 0)},
      {"last id", "last_id", make_message_id(9'000'000'000'000'000'000ULL, 1, 0)},
      {"inbox of an earlier version", "inbox", make_message_id(9'000'000'000'000'000'000ULL, 1, 0)},
      // Names at the top of the range, where adding one to the time would wrap.
      {"cursor at the top", "cursor", "18446744073709551615-0000000001-000000.msg"},
      {"inbox name past the top", "inbox", "99999999999999999999-0000000001-000000.msg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Registered listener;
    // Compared as a string_view because file is a char pointer, and == on two pointers would
    // compare addresses.
    if (std::string_view(row.file) == "inbox") {
      write_text(listener.paths.inbox / row.future, "old");
    } else {
      write_text(listener.paths.dir / row.file, row.future);
    }
    const auto first = listener.send("first");
    const auto second = listener.send("second");
    // Both sends have to sort after the planted name although the clock gives a far smaller time.
    // The second must also pass the first, so the name just given counts too.
    EXPECT_GT(first, row.future);
    EXPECT_GT(second, first);
    // A reader whose cursor already stands at the planted name still gets both messages. In the
    // inbox rows the planted file is left out, being at the cursor and not after it.
    EXPECT_EQ(listener.after(row.future), (std::vector{first, second}));
  }
}

TEST(MessagesTest, NoNameAfterTheLastPossibleOneIsRefusedNotWrapped) {
  Registered listener;
  // All 36 digits are nines, so no later name exists. Wrapping to zeros would put the message
  // behind every cursor.
  write_text(listener.paths.dir / "last_id", "99999999999999999999-9999999999-999999.msg");
  SpoolFault fault;
  EXPECT_FALSE(send_message(listener.paths, "x", fault).has_value());
  EXPECT_EQ(fault.error, SpoolError::ids_exhausted);
  EXPECT_TRUE(std::filesystem::is_empty(listener.paths.inbox));
}

// A file holding size bytes, open for reading at its start.
UniqueNative input_of_size(const std::filesystem::path& file, std::size_t size) {
  // The whole content is built in memory first, so a test at the cap holds 16 MiB for a moment.
  write_text(file, std::string(size, 'm'));
  return open_for_reading(file);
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
  // Counted after the one accepted send, to be compared once all the refused ones are done.
  const std::size_t entries = listener.entries();
  {
    const auto input = input_of_size(scratch.path() / "over", MAX_MESSAGE_BYTES + 1);
    EXPECT_FALSE(send_message_from(listener.paths, input.get(), fault).has_value());
    EXPECT_EQ(fault.error, std::errc::file_too_large);
  }
  std::error_code error;
  // Opening a directory succeeds, so the refusal has to come from the send itself.
  const UniqueNative directory = open_directory(scratch.path(), error);
  ASSERT_TRUE(directory) << error.message();
  EXPECT_FALSE(send_message_from(listener.paths, directory.get(), fault).has_value());
  EXPECT_EQ(fault.error, std::errc::is_a_directory);
  for (const NativeHandle closed : {NO_NATIVE_HANDLE, closed_handle()}) {
    EXPECT_FALSE(send_message_from(listener.paths, closed, fault).has_value());
    EXPECT_EQ(fault.error, std::errc::bad_file_descriptor);
  }
  // What kerv's entry opens in place of a closed standard input: its first read fails at the
  // latest, before anything is placed.
  const UniqueNative write_only = open_write_only(scratch.path() / "w");
  ASSERT_TRUE(write_only);
  EXPECT_FALSE(send_message_from(listener.paths, write_only.get(), fault).has_value());
  EXPECT_TRUE(fault.error);
  // One message, and nothing left of the refused ones.
  EXPECT_EQ(listener.after("").size(), 1U);
  EXPECT_EQ(listener.temporaries(), 0U);
  EXPECT_EQ(listener.entries(), entries);
}

TEST(MessagesTest, InputFromAPipeIsReadToItsEnd) {
  Registered listener;
  auto pipe = make_pipe();
  // More than a pipe's buffer, written while the sender reads.
  const std::string body(300 * 1024, 'p');
  std::thread writer([&] {
    // EXPECT and not ASSERT: a fatal assertion would leave the lambda before the reset below. That
    // reset gives the reader its end of input, without which the send would not return.
    EXPECT_FALSE(write_all(pipe.write.get(), body));
    pipe.write.reset();
  });
  SpoolFault fault;
  const auto id = send_message_from(listener.paths, pipe.read.get(), fault);
  // The thread uses pipe and body by reference and must be finished before a failing ASSERT_TRUE
  // leaves the test.
  writer.join();
  ASSERT_TRUE(id.has_value()) << fault.message();
  EXPECT_EQ(read_text(listener.paths.inbox / *id), body);
}

TEST(MessagesTest, CursorRoundTripsAndForeignContentIsAnError) {
  Registered listener;
  const auto dirs = listener.dirs();
  std::error_code error;
  // With no cursor written yet, "" is a successful answer. An existing but empty cursor file is an
  // error, as the loop below shows.
  EXPECT_EQ(read_cursor(dirs, error), "");
  const std::string id = make_message_id(5, 6, 7);
  ASSERT_FALSE(write_cursor(dirs, id));
  EXPECT_EQ(read_cursor(dirs, error), id);
  // The last text looks like an id, but its time field is longer than 20 digits.
  for (const char* text : {"zzz", "", "99999999999999999999999-0000000001-000000.msg"}) {
    SCOPED_TRACE(text);
    write_text(listener.paths.cursor, text);
    EXPECT_FALSE(read_cursor(dirs, error).has_value());
    EXPECT_EQ(error, SpoolError::not_message_id);
  }
}

TEST(MessagesTest, DeliveryLineIsJsonWithReplacementForBadBytes) {
  struct Row {
    std::string body;
    std::string expected;
  };
  // The expected line end stands in an ordinary literal, since \n in a raw string is a backslash
  // and an n. The literals around b are split because b is a hex digit and would be read as part
  // of the escape before it. Valid UTF-8 (c3 a9) passes unescaped, while the lone ff becomes ef bf
  // bd, which is U+FFFD.
  const Row rows[] = {
      {"hello", R"({"id":"m","body":"hello"})"
                "\n"},
      {"say \"hi\"\n\\", R"({"id":"m","body":"say \"hi\"\n\\"})"
                         "\n"},
      {"caf\xc3\xa9", "{\"id\":\"m\",\"body\":\"caf\xc3\xa9\"}\n"},
      {"a\xff"
       "b",
       "{\"id\":\"m\",\"body\":\"a\xef\xbf\xbd"
       "b\"}\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(delivery_line("m", row.body), row.expected);
  }
}

}  // namespace
}  // namespace kerv
