/*
 * Feeds StreamSink streams cut into pieces and checks the joined bytes and the count left out, for
 * bounds from none to 0 and for a stream far larger than its bound.
 */
#include "support/stream_sink.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace support::detail {
namespace {

// What a stream written in pieces keeps: all of it up to the bound, then its two ends.
TEST(StreamSinkTest, KeepsEveryByteUpToTheBoundThenBothEnds) {
  struct Case {
    const char* name;
    std::optional<std::size_t> keep;
    std::vector<std::string> pieces;
    std::string kept;
    std::size_t left_out;
  };
  const std::string ten = "0123456789";
  // In the wrapping row the ring holds "def", "gh" makes it "ghf", and "ij" makes it "jhi"; read
  // from its oldest byte that is "hij", with 4 bytes lost.
  const Case cases[] = {
      {"no bound", std::nullopt, {ten, ten}, ten + ten, 0},
      {"within the bound", 10, {"01234", "56789"}, ten, 0},
      {"one byte over",
       10,
       {ten, "a"},
       "01234"
       "6789a",
       1},
      {"a flood in small pieces", 4, {"ab", "cd", "ef", "gh", "ij"}, "abij", 6},
      {"a flood in one piece", 4, {"abcdefghij"}, "abij", 6},
      {"an odd bound keeps the extra byte at the end", 5, {"abcdefghij"}, "abhij", 5},
      {"nothing written", 4, {}, "", 0},
      {"a ring that wraps", 6, {"abc", "def", "gh", "ij"}, "abchij", 4},
      {"nothing kept", 0, {"abc"}, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSink sink(c.keep);
    for (const std::string& piece : c.pieces) sink.append(piece);
    EXPECT_EQ(sink.take(), c.kept);
    // Read after take(), which must leave the count as it was.
    EXPECT_EQ(sink.left_out(), c.left_out);
  }
}

// However much comes, what is held stays near the bound.
TEST(StreamSinkTest, HoldsLittleMoreThanTheBoundWhateverComes) {
  StreamSink sink(1024);
  // Larger than the ring of 512 bytes, so each append drops all but the end of its chunk.
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 10'000; ++i) sink.append(chunk);
  const std::string kept = sink.take();
  EXPECT_EQ(kept.size(), 1024u);
  EXPECT_EQ(sink.left_out(), 10'000u * 4096u - 1024u);
}

}  // namespace
}  // namespace support::detail
