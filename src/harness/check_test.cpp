/*
 * Pins down the exact text of rendered values and failure messages, the source location a failure
 * carries, and what the check services do on a thread with no running check. The message tests are
 * tables: each row holds a result computed while the table is built and the text it must equal,
 * and a loop then compares them.
 */
#include "harness/check.h"

#include <gtest/gtest.h>

#include <optional>
#include <source_location>
#include <string>
#include <system_error>

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture. An exception of another
// type is not caught and leaves this helper.
std::string failure_message(void (*body)()) {
  try {
    body();
  } catch (const harness::CheckFailure& failure) {
    return failure.message();
  }
  return "<no failure>";
}

TEST(CheckTest, RendersValues) {
  struct Row {
    std::string rendered;
    std::string expected;
  };
  // The unsigned maximum would come out as -1 if it went through the signed overload. The explicit
  // length of 7 keeps the text after the embedded NUL, where a plain literal would end. The bytes
  // c2 85 are a control character and get escaped, while c3 a9 is a printable letter and stays.
  const Row rows[] = {
      {harness::render(std::int64_t{0}), "0"},
      {harness::render(-42), "-42"},
      {harness::render(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {harness::render(true), "true"},
      {harness::render(std::string_view("plain")), "\"plain\""},
      {harness::render(std::string_view("q\"b\\n\nr\rt\t")), R"("q\"b\\n\nr\rt\t")"},
      {harness::render(std::string_view("nul\0end", 7)), R"("nul\0end")"},
      {harness::render(std::string_view("\x01\x1b\x7f")), R"("\u{1}\u{1b}\u{7f}")"},
      {harness::render(std::string_view("c1 \xc2\x85 end")), R"("c1 \u{85} end")"},
      {harness::render(std::string_view("caf\xc3\xa9 \xe2\x86\x92 '")),
       "\"caf\xc3\xa9 \xe2\x86\x92 '\""},
      {harness::render(std::string("owned")), "\"owned\""},
      {harness::render(std::optional<std::string_view>{}), "None"},
      {harness::render(std::optional<std::string_view>("/opt/a\"b")), R"(Some("/opt/a\"b"))"},
      {harness::render(std::optional<std::string>("x")), R"(Some("x"))"},
  };
  for (const Row& row : rows) {
    // Names the failing row by its expected text, since every row shares the same assertion line.
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.rendered, row.expected);
  }
}

TEST(CheckTest, BuildsMessageForms) {
  struct Row {
    std::string message;
    std::string expected;
  };
  const Row rows[] = {
      {failure_message([] { harness::assert_eq(2, 3); }),
       "assertion `left == right` failed\n  left: 2\n right: 3"},
      {failure_message([] { harness::assert_eq(std::string("a"), "b", "names differ"); }),
       "assertion `left == right` failed: names differ\n  left: \"a\"\n right: \"b\""},
      {failure_message([] { harness::assert_ne(5, 5); }),
       "assertion `left != right` failed\n  left: 5\n right: 5"},
      {failure_message([] { harness::assert_true(1 > 2, "1 > 2"); }), "assertion failed: 1 > 2"},
      {failure_message([] { harness::assert_msg(false, "stderr was: x"); }), "stderr was: x"},
      {failure_message(
           [] { harness::unwrap(std::make_error_code(std::errc::no_such_file_or_directory)); }),
       "called `Result::unwrap()` on an `Err` value: No such file or directory"},
      {failure_message([] {
         harness::expect(std::make_error_code(std::errc::permission_denied),
                         "failed to copy test binary");
       }),
       "failed to copy test binary: Permission denied"},
      {failure_message([] {
         // Four passing calls in one body: if one of them threw, its message would replace the
         // "<no failure>" marker.
         harness::assert_eq(1, 1);
         harness::assert_true(true, "true");
         harness::unwrap(std::error_code{});
         harness::expect(std::error_code{}, "unused");
       }),
       "<no failure>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.message, row.expected);
  }
}

TEST(CheckTest, FailureCarriesWhereItWasRaised) {
  // The line check below counts from here: fail() must stay exactly two lines further down.
  const auto here = std::source_location::current();
  try {
    harness::fail("stop");
  } catch (const harness::CheckFailure& failure) {
    EXPECT_STREQ(failure.what(), "stop");
    EXPECT_STREQ(failure.where().file_name(), here.file_name());
    EXPECT_EQ(failure.where().line(), here.line() + 2);
    // Only the catch block gets here, so coming out of the try without a CheckFailure runs into
    // the failure below.
    return;
  }
  ADD_FAILURE() << "fail() returned";
}

TEST(CheckTest, OutsideACheckHasNoSinkAndNoCancellation) {
  // No ScopedCheck is alive on this thread, so the call must return without touching a context.
  harness::check_output("goes nowhere\n");
  EXPECT_EQ(harness::cancel_handle(), base::NO_NATIVE_HANDLE);
  EXPECT_FALSE(harness::cancelled());
}

}  // namespace
