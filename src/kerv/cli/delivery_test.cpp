#include "kerv/cli/delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kerv/os/file_io.h"
#include "kerv/spool/messages.h"

namespace kerv {
namespace {

using namespace std::chrono_literals;
using Clock = Delivery::Clock;

std::string id(std::uint64_t n) { return make_message_id(n, 7, 0); }

// Messages as a table: each id has a body, or the error its read fails with. Records every cursor
// saved; the saving fails with save_error when set.
class TableMessages final : public MessageSource {
 public:
  std::optional<std::string> read(const std::string& message, std::error_code& error) override {
    ++reads[message];
    const auto found = errors.find(message);
    if (found != errors.end()) {
      error = found->second;
      return std::nullopt;
    }
    const auto body = bodies.find(message);
    if (body == bodies.end()) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return std::nullopt;
    }
    return body->second;
  }
  std::error_code save_cursor(std::string_view cursor) override {
    if (save_error) return save_error;
    saved.emplace_back(cursor);
    return {};
  }
  std::filesystem::path message_file(const std::string& message) const override {
    return std::filesystem::path("inbox") / message;
  }
  std::filesystem::path cursor_file() const override { return "cursor"; }

  std::map<std::string, std::string> bodies;
  std::map<std::string, std::error_code> errors;
  std::map<std::string, int> reads;
  std::error_code save_error;
  std::vector<std::string> saved;
};

// What delivery printed and said; printing fails once prints_left reaches 0.
class RecordedOutput final : public DeliveryOutput {
 public:
  bool print(std::string_view text) override {
    if (prints_left == 0) return false;
    --prints_left;
    printed += text;
    return true;
  }
  void say(const std::string& line) override { said.push_back(line); }

  std::string printed;
  std::vector<std::string> said;
  int prints_left = 1000;
};

// A poll's delivery over a table of messages, from an empty cursor.
class DeliveryTest : public ::testing::Test {
 protected:
  std::string lines(std::initializer_list<std::uint64_t> ns) {
    std::string text;
    for (const auto n : ns) text += delivery_line(id(n), messages_.bodies.at(id(n)));
    return text;
  }
  void add(std::uint64_t n) { messages_.bodies[id(n)] = "body " + std::to_string(n); }

  TableMessages messages_;
  RecordedOutput out_;
  Delivery delivery_{messages_, out_, ""};
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(DeliveryTest, DeliversInNameOrderOnceAndSavesTheCursorAfterTheLines) {
  for (const auto n : {1u, 2u, 3u}) add(n);
  ASSERT_TRUE(delivery_.wants_whole_inbox());
  // Out of order, twice over, with a name that is no message id.
  EXPECT_EQ(delivery_.deliver({id(3), id(1), "notes.txt", id(2), id(1)}, t0_), 3u);
  EXPECT_EQ(out_.printed, lines({1, 2, 3}));
  EXPECT_EQ(messages_.saved, std::vector<std::string>{id(3)});
  EXPECT_EQ(delivery_.cursor(), id(3));
  EXPECT_FALSE(delivery_.wants_whole_inbox());
  EXPECT_EQ(delivery_.retry_at(), Clock::time_point::max());

  // What the cursor passed is never delivered again; nothing new moves nothing.
  EXPECT_EQ(delivery_.deliver({id(2), id(3)}, t0_), 0u);
  EXPECT_EQ(out_.printed, lines({1, 2, 3}));
  EXPECT_EQ(messages_.saved.size(), 1u);
  EXPECT_TRUE(out_.said.empty());
}

TEST_F(DeliveryTest, PassesAMessageThatCanNeverBeDeliveredAndSaysSo) {
  struct Row {
    const char* what;
    std::error_code error;
  };
  const Row rows[] = {
      {"link", make_error_code(FileError::symbolic_link)},
      {"not a regular file", make_error_code(FileError::not_regular_file)},
      {"too large", std::make_error_code(std::errc::file_too_large)},
      {"gone", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  std::uint64_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    add(n + 2);
    messages_.errors[id(n + 1)] = row.error;
    out_.said.clear();
    const std::string before = out_.printed;
    EXPECT_EQ(delivery_.deliver({id(n + 1), id(n + 2)}, t0_), 1u);
    EXPECT_EQ(out_.printed, before + lines({n + 2}));
    EXPECT_EQ(delivery_.cursor(), id(n + 2));
    ASSERT_EQ(out_.said.size(), 1u);
    EXPECT_NE(out_.said[0].find("skipped message"), std::string::npos) << out_.said[0];
    EXPECT_NE(out_.said[0].find(id(n + 1)), std::string::npos) << out_.said[0];
    EXPECT_EQ(delivery_.retry_at(), Clock::time_point::max());
    n += 2;
  }

  // Only unreadable ones: the cursor passes them too, so they are not read again.
  messages_.errors[id(100)] = make_error_code(FileError::symbolic_link);
  EXPECT_EQ(delivery_.deliver({id(100)}, t0_), 0u);
  EXPECT_EQ(delivery_.cursor(), id(100));
  EXPECT_EQ(messages_.saved.back(), id(100));
}

TEST_F(DeliveryTest, AMessageThatMayBecomeReadableStopsDeliveryBeforeItUntilItIs) {
  const std::error_code busy = std::make_error_code(std::errc::permission_denied);
  for (const auto n : {1u, 2u, 3u, 4u}) add(n);
  messages_.errors[id(2)] = busy;

  EXPECT_EQ(delivery_.deliver({id(1), id(2), id(3)}, t0_), 1u);
  EXPECT_EQ(out_.printed, lines({1}));
  EXPECT_EQ(delivery_.cursor(), id(1));
  EXPECT_EQ(messages_.saved, std::vector<std::string>{id(1)});
  ASSERT_EQ(out_.said.size(), 1u);
  EXPECT_NE(out_.said[0].find("cannot read message"), std::string::npos) << out_.said[0];
  EXPECT_NE(out_.said[0].find(id(2)), std::string::npos) << out_.said[0];
  EXPECT_NE(delivery_.waiting_for().find(busy.message()), std::string::npos);

  // Later passes with arrivals after it deliver nothing past it, and say it no more.
  EXPECT_EQ(delivery_.deliver({id(4)}, t0_ + 1s), 0u);
  EXPECT_EQ(delivery_.deliver({}, t0_ + 2s), 0u);
  EXPECT_EQ(out_.printed, lines({1}));
  EXPECT_EQ(delivery_.cursor(), id(1));
  EXPECT_EQ(out_.said.size(), 1u);

  // Another reason is said once more.
  messages_.errors[id(2)] = std::make_error_code(std::errc::too_many_files_open);
  EXPECT_EQ(delivery_.deliver({}, t0_ + 3s), 0u);
  ASSERT_EQ(out_.said.size(), 2u);
  EXPECT_NE(out_.said[1].find(id(2)), std::string::npos) << out_.said[1];

  // Readable again: it and every one held back behind it go out, in order.
  messages_.errors.clear();
  EXPECT_EQ(delivery_.deliver({}, t0_ + 4s), 3u);
  EXPECT_EQ(out_.printed, lines({1, 2, 3, 4}));
  EXPECT_EQ(delivery_.cursor(), id(4));
  EXPECT_TRUE(delivery_.waiting_for().empty());
  EXPECT_EQ(delivery_.retry_at(), Clock::time_point::max());
}

TEST_F(DeliveryTest, TriesAWaitingMessageSoonThenLessOftenAndAfreshOnceItWent) {
  add(1);
  messages_.errors[id(1)] = std::make_error_code(std::errc::permission_denied);
  const std::chrono::milliseconds waits[] = {100ms,  200ms,  400ms,  800ms,
                                             1600ms, 3200ms, 5000ms, 5000ms};
  for (const auto wait : waits) {
    SCOPED_TRACE(wait.count());
    const auto now = Clock::now();
    delivery_.deliver({id(1)}, now);
    EXPECT_EQ(delivery_.retry_at(), now + wait);
  }
  messages_.errors.clear();
  EXPECT_EQ(delivery_.deliver({}, t0_), 1u);
  EXPECT_EQ(delivery_.retry_at(), Clock::time_point::max());

  // A message that waits later starts again from the first wait.
  add(2);
  messages_.errors[id(2)] = std::make_error_code(std::errc::permission_denied);
  delivery_.deliver({id(2)}, t0_);
  EXPECT_EQ(delivery_.retry_at(), t0_ + Delivery::FIRST_RETRY);
}

TEST_F(DeliveryTest, AFailedLineOrCursorEndsThePollWithoutMovingPastUndeliveredLines) {
  for (const auto n : {1u, 2u}) add(n);
  out_.prints_left = 1;
  EXPECT_EQ(delivery_.deliver({id(1), id(2)}, t0_), std::nullopt);
  EXPECT_TRUE(messages_.saved.empty());

  // A cursor that cannot be saved: the lines are out, the poll ends and says they come again.
  TableMessages messages;
  messages.bodies = messages_.bodies;
  messages.save_error = std::make_error_code(std::errc::no_space_on_device);
  RecordedOutput out;
  Delivery delivery{messages, out, ""};
  EXPECT_EQ(delivery.deliver({id(1), id(2)}, t0_), std::nullopt);
  EXPECT_EQ(out.printed, lines({1, 2}));
  ASSERT_EQ(out.said.size(), 1u);
  EXPECT_NE(out.said[0].find("cannot save cursor"), std::string::npos) << out.said[0];
  EXPECT_NE(out.said[0].find("delivered again"), std::string::npos) << out.said[0];
}

TEST_F(DeliveryTest, AWholeInboxLookIsWantedAtTheStartAndAfterMissedArrivals) {
  for (const auto n : {1u, 2u, 3u}) add(n);
  messages_.errors[id(2)] = std::make_error_code(std::errc::permission_denied);
  ASSERT_TRUE(delivery_.wants_whole_inbox());
  EXPECT_EQ(delivery_.deliver({id(1), id(2), id(3)}, t0_), 1u);
  EXPECT_FALSE(delivery_.wants_whole_inbox());

  delivery_.arrivals_missed();
  EXPECT_TRUE(delivery_.wants_whole_inbox());
  // The whole inbox after the cursor holds the waiting messages; each is read once a pass.
  messages_.errors.clear();
  messages_.reads.clear();
  EXPECT_EQ(delivery_.deliver({id(2), id(3)}, t0_), 2u);
  EXPECT_EQ(messages_.reads[id(2)], 1);
  EXPECT_EQ(out_.printed, lines({1, 2, 3}));
  EXPECT_FALSE(delivery_.wants_whole_inbox());
}

}  // namespace
}  // namespace kerv
