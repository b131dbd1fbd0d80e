#include <cstddef>
#include <string>
#include <string_view>

#include "support/cli_command.h"

namespace support {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The bounds of the second byte of a sequence led by `lead`, and how many bytes follow the lead;
// the narrower bounds after E0, ED, F0 and F4 shut out overlongs, surrogates and code points above
// U+10FFFF. `follow` is 0 for a byte that cannot lead a sequence.
struct Lead {
  std::size_t follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

constexpr Lead classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t valid_from = 0;  // start of the valid run not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    Lead expected = classify(lead);
    std::size_t end = i + 1;  // one past the maximal subpart seen so far
    bool complete = expected.follow > 0;
    for (std::size_t k = 0; k < expected.follow; ++k) {
      const auto next = end < bytes.size() ? static_cast<unsigned char>(bytes[end])
                                           : static_cast<unsigned char>(0);
      if (end >= bytes.size() || next < expected.low || next > expected.high) {
        complete = false;
        break;
      }
      expected.low = 0x80;
      expected.high = 0xBF;
      ++end;
    }
    if (!complete) {
      // The whole maximal subpart becomes one U+FFFD; the byte that broke it starts afresh.
      text.append(bytes, valid_from, i - valid_from);
      text += REPLACEMENT;
      valid_from = end;
    }
    i = end;
  }
  text.append(bytes, valid_from, bytes.size() - valid_from);
  return text;
}

}  // namespace support
