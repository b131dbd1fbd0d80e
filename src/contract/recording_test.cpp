/*
 * Checks the reading of records, the writing of answers and the wording of messages against
 * literal texts. The records are put together from item(), which writes the units that
 * recorded_text() decodes on the system at hand, and raw(), for standard input and its error,
 * which parse_record() does not decode.
 */
#include "contract/recording.h"

#include <gtest/gtest.h>

#include <string>

#include "contract/recorded_run.h"

namespace contract {
namespace {

// A record as the recorder writes it on this system: items in its units.
std::string item(std::string_view text) {
  // The length counts the widened bytes: "A=1" has length 6 on Windows and 3 elsewhere. A zero
  // after each char makes UTF-16LE of ASCII only, so the texts given here must stay within it.
  std::string bytes;
  if (RECORDS_COMMAND_LINE) {
    for (const char c : text) {
      bytes += c;
      bytes += '\0';
    }
  } else {
    bytes = text;
  }
  return std::to_string(bytes.size()) + ":" + bytes + "\n";
}

std::string raw(std::string_view bytes) {
  return std::to_string(bytes.size()) + ":" + std::string(bytes) + "\n";
}

TEST(RecordingTest, ReadsEverySectionOfARecord) {
  const std::string record = "kerv-recorder 1\nargv 3\n" + item("kerv.exe") + item("a b") +
                             item("") + "environment 2\n" + item("A=1") + item("B=") +
                             "directory 1\n" + item("/w d") + "input 1\n" +
                             raw(std::string("\0\xFF\n", 3)) + "input_error 1\n" + raw("closed");
  const auto received = parse_record(record);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->argv, (std::vector<std::string>{"kerv.exe", "a b", ""}));
  EXPECT_EQ(received->environment, (std::vector<std::string>{"A=1", "B="}));
  EXPECT_EQ(received->directory, "/w d");
  EXPECT_EQ(received->input, std::string("\0\xFF\n", 3));
  EXPECT_EQ(received->input_error, "closed");

  // Cut anywhere, or without its directory or input, it is no record.
  for (std::size_t end = 0; end + 1 < record.size(); end += 7) {
    // One cut would still be a record: right after the input section, as input_error is optional.
    // It falls at byte 101 on POSIX systems and 122 on Windows, neither a multiple of 7; a change
    // to the texts above can move it onto a step.
    SCOPED_TRACE(end);
    EXPECT_FALSE(parse_record(std::string_view(record).substr(0, end)));
  }
  EXPECT_FALSE(parse_record("kerv-recorder 1\nargv 0\n"));
  // This text and the next differ only in the header's number, so the header alone decides. The
  // next also shows that an empty directory and input count as present.
  EXPECT_FALSE(parse_record("kerv-recorder 2\nargv 0\ndirectory 1\n0:\ninput 1\n0:\n"));
  EXPECT_TRUE(parse_record("kerv-recorder 1\nargv 0\ndirectory 1\n0:\ninput 1\n0:\n"));
}

TEST(RecordingTest, AnswersInTheRecordersSteps) {
  const Answer answer{
      .writes = {{Stream::out, "a\nb"}, {Stream::err, std::string("\0", 1)}, {Stream::out, "c"}},
      .status = 0xC0000005};
  // A null byte written inside the literal would end the text there, so it is joined in as a
  // string of its own. The status is written in decimal: 0xC0000005 is 3221225477.
  EXPECT_EQ(answer_text(answer),
            "out 3:a\nb\nerr 1:" + std::string(1, '\0') + "\nout 1:c\nexit 3221225477\n");
  EXPECT_EQ(written(answer, Stream::out), "a\nbc");
  EXPECT_EQ(answer_text({.signal = 15}), "signal 15\n");
}

// Bytes are shown as they are, each that a reader could not see escaped; a long text by its size.
TEST(RecordingTest, ShowsBytesExactly) {
  EXPECT_EQ(bytes_shown(std::string("a\"\\\n\r\t\0\x01\x7F", 9)),
            "\"a\\\"\\\\\\n\\r\\t\\0\\u{1}\\u{7F}\"");
  // 0xC3 needs a continuation byte, so it is escaped before "(" but kept before 0xA9, with which
  // it makes U+00E9. C2 85 is well-formed too, but is the control character U+0085 and so is shown
  // by its code point.
  EXPECT_EQ(bytes_shown("\xFF\xC3( \xC3\xA9 \xC2\x85"), "\"\\x{FF}\\x{C3}( \xC3\xA9 \\u{85}\"");
  EXPECT_EQ(bytes_shown("\xEF\xBF\xBE\xF4\x8F\xBF\xBF\xEF\xBF\xBD"),
            "\"\\u{FFFE}\\u{10FFFF}\xEF\xBF\xBD\"");
  EXPECT_EQ(bytes_shown(std::string(101, 'x')), "(101 bytes)");
}

TEST(RecordingTest, SaysWhereARunParted) {
  EXPECT_EQ(arguments_parted({"a", "b"}, {"a", "b", "c"}),
            "gave the copy 2 arguments where it was given 3; the first to differ is #3: none "
            "where the run's is \"c\"");
  EXPECT_EQ(arguments_parted({"a", "B"}, {"a", "b"}),
            "gave the copy its 2 arguments, but #2: \"B\" where the run's is \"b\"");
  EXPECT_EQ(arguments_parted({std::string(255, 'x')}, {std::string(300, 'x')}),
            "gave the copy its 1 arguments, but #1: 255 bytes where the run's is 300 bytes, the "
            "first 255 alike");
  // The run's own variables first; inherited ones only when those are alike.
  EXPECT_EQ(environment_parted({"HOME=/h", "X=1", "QEL_TRAMPOLINE_GUARD=1"},
                               {"HOME=/h", "X=2", "KERV_E=", "QEL_TRAMPOLINE_GUARD=1", "Y=1"},
                               {"KERV_E", "QEL_TRAMPOLINE_GUARD", "HOME"}),
            "gave the copy another environment than its own with QEL_TRAMPOLINE_GUARD=1; the "
            "copy's lacks KERV_E=\"\"");
  // B and C are both missing, but neither is among the own names, so the message does not name
  // them.
  EXPECT_EQ(environment_parted({"A=1"}, {"A=1", "B=2", "C=3"}, {"QEL_TRAMPOLINE_GUARD"}),
            "gave the copy another environment than its own with QEL_TRAMPOLINE_GUARD=1; the "
            "copy's lacks variables that the run inherited");
  EXPECT_EQ(end_parted(exit_named(0xFF), answer_end({.status = 0xC000013A})),
            "ended with exit 255 where the copy ended with exit 0xC000013A");
  EXPECT_EQ(stream_parted(Stream::err, "x\n", ""),
            "wrote stderr, less the marker line, \"x\\n\" where the copy wrote \"\"");
}

}  // namespace
}  // namespace contract
