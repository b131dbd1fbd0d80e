/*
 * Checks the record's JSON text, which pid values are read back from such text, and how times are
 * written. All cases work on strings and time values in memory, with no listener directory
 * involved.
 */
#include "kerv/spool/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kerv/spool/test_util.h"

// The listener record: its text, its pid, its times.
namespace kerv {
namespace {

TEST(RecordTest, HasTheFixedMemberOrderAndEscapesStrings) {
  EXPECT_EQ(make_listener_record("fix-d", "2026-04-19T00:00:00Z", 4242, "ses\"sion\n"),
            R"({"kerv_id":"fix-d","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
            R"("session_id":"ses\"sion\n","state":"listener"})");
}

TEST(RecordTest, ReadsThePidOnlyWhenItIsAnInteger) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> pid;
  };
  // Zero and negative integers are kept as they are. A quoted number, a fraction and a value above
  // the signed 64-bit maximum leave the pid empty.
  const Row rows[] = {
      {R"({"pid":123,"started":"s"})", 123},
      {R"({"pid":0})", 0},
      {R"({"pid":-7})", -7},
      {R"({"pid":"123"})", std::nullopt},
      {R"({"pid":1.5})", std::nullopt},
      {R"({"pid":18446744073709551615})", std::nullopt},
      {R"({"other":1})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto record = parse_listener_record(row.text);
    // A bad or missing pid must not cost the record itself.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, row.pid);
  }
  EXPECT_FALSE(parse_listener_record("not json").has_value());
  // Valid JSON, but an array and not an object.
  EXPECT_FALSE(parse_listener_record("[1]").has_value());
}

TEST(RecordTest, FormatsUtcTimes) {
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // The minutes are zero and the month and seconds have one digit, so missing padding would show.
  EXPECT_EQ(format_utc(std::chrono::sys_days{std::chrono::year{2026} / 4 / 19} +
                       std::chrono::hours{13} + std::chrono::seconds{5}),
            "2026-04-19T13:00:05Z");
}

}  // namespace
}  // namespace kerv
