#include "contract/forwarded_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace contract {
namespace {

// The first difference is the one told, in the order marker, exit code, stdout, stderr; the
// marker's line alone is left out of stderr, wherever it stands.
TEST(ForwardedRunTest, TellsTheFirstDifference) {
  Symbols symbols;
  symbols.name("/tmp/copy", "<copy dir>");
  const std::string marker = "HANDOFF: trampoline -> /tmp/copy/kerv.exe\n";
  // Appended to, not added: GCC 12 at -O2 takes `std::string(...) + "..."` here for an overflow.
  std::string long_text(2000, 'x');
  long_text += "\nlast line\n";
  struct Row {
    const char* name;
    support::CliOutcome forwarded;
    support::CliOutcome direct;
    std::optional<std::string> expected;
  };
  const std::string directly = " where the copy run directly with QEL_TRAMPOLINE_GUARD=1 ";
  const Row rows[] = {
      {"alike", {0, "out\n", marker + "err\n"}, {0, "out\n", "err\n"}, std::nullopt},
      {"the marker between lines",
       {1, "", "a\n" + marker + "b\n"},
       {1, "", "a\nb\n"},
       std::nullopt},
      {"the marker last, unended",
       {0, "", "a\nHANDOFF: trampoline -> x"},
       {0, "", "a\n"},
       std::nullopt},
      {"no marker",
       {0, "", "err\n"},
       {0, "", "err\n"},
       "printed no trampoline marker line; stderr 'err\n'"},
      {"the exit code before the streams",
       {2, "other", marker},
       {0, "out", ""},
       "exited 2" + directly + "exits 0"},
      {"stdout before stderr",
       {0, "other\n", marker + "other\n"},
       {0, "out\n", "err\n"},
       "wrote stdout 'other\n'" + directly + "writes 'out\n'"},
      {"stderr less the marker line, symbols applied",
       {0, "", marker + "in /tmp/copy\n"},
       {0, "", "err\n"},
       "wrote stderr, less the marker line, 'in <copy dir>\n'" + directly + "writes 'err\n'"},
      {"a marker line that was not the whole line",
       {0, "", "a " + marker},
       {0, "", "a "},
       "wrote stderr, less the marker line, ''" + directly + "writes 'a '"},
      {"long texts by their size and last line",
       {0, long_text.substr(0, 1500), marker},
       {0, long_text, ""},
       "wrote stdout 1500 bytes, the last line '" + std::string(100, 'x') + "'" + directly +
           "writes 2011 bytes, the last line 'last line'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(forwarding_difference(row.forwarded, row.direct, symbols), row.expected);
  }
}

// Arguments and settings are shown quoted, so that an empty one or one with spaces reads as what
// it is; one too long to show is told by its size.
TEST(ForwardedRunTest, ShowsTheCommandLine) {
  EXPECT_EQ(command_text({.args = {"whoami", "", "a \"b\""}, .env = {{"KERV_ID", "x y"}}}),
            "KERV_ID=\"x y\" kerv [\"whoami\", \"\", \"a \\\"b\\\"\"]");
  EXPECT_EQ(command_text({.args = {std::string(2000, 'a')}, .env = {}}), "kerv [(2000 bytes)]");
}

}  // namespace
}  // namespace contract
