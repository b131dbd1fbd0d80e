/*
 * Writes files of known bytes into a scratch directory and compares what read_text returns,
 * including for a file that was never written.
 */
#include "base/file_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/testing/scratch.h"

namespace {

using base::testing::ScratchDir;
using base::testing::write_text;

TEST(FileTextTest, ReadsEveryByteOrSaysItCouldNot) {
  const ScratchDir scratch;
  struct Row {
    const char* name;
    std::optional<std::string> written;  // none: no such file
  };
  // The explicit length of 5 keeps the bytes after the embedded null, where a bare literal would
  // stop.
  const Row rows[] = {
      {"empty", std::string()},
      {"lines", std::string("one\r\ntwo\nno end")},
      {"binary", std::string("a\0b\xff\xfe", 5)},
      {"missing", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = scratch.path() / row.name;
    if (row.written) write_text(file, *row.written);
    EXPECT_EQ(base::read_text(file), row.written);
  }
}

}  // namespace
