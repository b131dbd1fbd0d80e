/*
 * Exercises the id format, the send and list path, the cursor and the JSON line, using real files
 * in a scratch directory where files are needed. Tests that need a listener build a Registered,
 * whose info file is what send_message looks for before it accepts a message. Order is checked by
 * comparing ids as strings, just as messages_after does.
 */
#include "kerv/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kerv/test_util.h"

namespace kerv {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// A registered listener in a scratch QEL_HOME.
struct Registered {
  // Declared before paths, whose initializer uses it.
  ScratchDir qel;
  ListenerPaths paths = ListenerPaths::of(qel.path(), "inbox-test");
  Registered() {
    write_text(paths.info, make_listener_record("inbox-test", "2026-04-19T00:00:00Z", 1, "t"));
    std::filesystem::create_directories(paths.inbox);
  }
};

// The values are picked so that unpadded text would sort wrongly (999 against 1000) and so that a
// larger pid, 99999, must not outweigh an earlier time. The last id fills all 20 time digits.
TEST(MessagesTest, IdsSortByTimeThenPidThenCounter) {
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
      EXPECT_LT(ids[i - 1], ids[i]);
    }
  }
}

TEST(MessagesTest, OtherFileNamesAreNotMessages) {
  const std::string valid = make_message_id(1, 2, 3);
  // The names of the right length fail on a single character: x or a dot in the time, x in the
  // pid. The others are too short or too long, foo.msg despite its suffix.
  for (const std::string& name :
       {std::string("foo.msg"), valid.substr(1), "x" + valid.substr(1), valid + ".tmp",
        "." + valid.substr(1), std::string("00000000000000000001-000000000x-000003.msg")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_message_id(name));
  }
}

TEST(MessagesTest, SentMessagesArriveInOrderPastTheCursor) {
  Registered listener;
  std::error_code error;
  const auto first = send_message(listener.paths, "one", error);
  const auto second = send_message(listener.paths, "two", error);
  ASSERT_TRUE(first && second) << error.message();
  // Its f sorts after every digit, so without the name check it would be listed past each cursor.
  write_text(listener.paths.inbox / "foo.msg", "not a message");

  EXPECT_EQ(messages_after(listener.paths, "", error), (std::vector{*first, *second}));
  EXPECT_EQ(messages_after(listener.paths, *first, error), (std::vector{*second}));
  EXPECT_TRUE(messages_after(listener.paths, *second, error).empty());
  EXPECT_FALSE(error);
  EXPECT_EQ(read_text(listener.paths.inbox / *first), "one");
  // Only the listener's own files and the inbox: no temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(listener.paths.dir),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(MessagesTest, SendingToAnUnregisteredListenerFails) {
  ScratchDir qel;
  std::error_code error;
  EXPECT_FALSE(send_message(ListenerPaths::of(qel.path(), "nobody"), "x", error).has_value());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // Registration is checked before directories are created, so the refused send leaves no trace.
  EXPECT_FALSE(std::filesystem::exists(listeners_root(qel.path())));
}

TEST(MessagesTest, ANewMessageNeverLandsBehindTheCursor) {
  Registered listener;
  // A cursor from a clock that has since been set back.
  const std::string future = make_message_id(9'000'000'000'000'000'000ULL, 1, 0);
  ASSERT_FALSE(write_cursor(listener.paths, future));
  std::error_code error;
  const auto id = send_message(listener.paths, "late", error);
  ASSERT_TRUE(id.has_value()) << error.message();
  // The clock reads less than the cursor's 9000000000000000000, so the new id takes
  // 9000000000000000001 as its time.
  EXPECT_GT(*id, future);
  EXPECT_EQ(messages_after(listener.paths, read_cursor(listener.paths), error), (std::vector{*id}));
}

TEST(MessagesTest, CursorRoundTripsAndIgnoresForeignContent) {
  Registered listener;
  EXPECT_EQ(read_cursor(listener.paths), "");
  const std::string id = make_message_id(5, 6, 7);
  ASSERT_FALSE(write_cursor(listener.paths, id));
  EXPECT_EQ(read_cursor(listener.paths), id);
  // Taken as a cursor, zzz would sort after every id and hide all messages.
  write_text(listener.paths.cursor, "zzz");
  EXPECT_EQ(read_cursor(listener.paths), "");
}

TEST(MessagesTest, DeliveryLineIsJsonWithReplacementForBadBytes) {
  struct Row {
    std::string body;
    std::string expected;
  };
  // In order: plain text; escaped quotes, line end and backslash; valid UTF-8 left as it is; an
  // invalid byte turned into U+FFFD. The split literals keep the b out of the hex escape.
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
