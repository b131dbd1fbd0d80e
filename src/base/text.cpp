#include "base/text.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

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

// The surrogate whose value's three bytes begin `bytes` (ED A0..BF 80..BF), or 0.
char32_t surrogate_at(std::string_view bytes) noexcept {
  if (bytes.size() < 3) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  const auto third = static_cast<unsigned char>(bytes[2]);
  if (lead != 0xED || second < 0xA0 || second > 0xBF || third < 0x80 || third > 0xBF) return 0;
  return 0xD000 | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

}  // namespace

Utf8Sequence next_utf8(std::string_view bytes) noexcept {
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};
  Lead expected = classify(lead);
  char32_t code_point = expected.follow == 1   ? lead & 0x1Fu
                        : expected.follow == 2 ? lead & 0x0Fu
                                               : lead & 0x07u;
  std::size_t end = 1;  // one past the maximal subpart seen so far
  for (std::size_t k = 0; k < expected.follow; ++k) {
    if (end >= bytes.size()) return {0, end, false};
    const auto next = static_cast<unsigned char>(bytes[end]);
    if (next < expected.low || next > expected.high) return {0, end, false};
    code_point = (code_point << 6) | (next & 0x3Fu);
    expected.low = 0x80;
    expected.high = 0xBF;
    ++end;
  }
  if (expected.follow == 0) return {0, 1, false};
  return {code_point, end, true};
}

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t valid_from = 0;  // start of the valid run not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence sequence = next_utf8(bytes.substr(i));
    if (!sequence.valid) {
      // The whole maximal subpart becomes one U+FFFD; the byte that broke it starts afresh.
      text.append(bytes, valid_from, i - valid_from);
      text += REPLACEMENT;
      valid_from = i + sequence.length;
    }
    i += sequence.length;
  }
  text.append(bytes, valid_from, bytes.size() - valid_from);
  return text;
}

std::wstring to_utf16(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const char32_t surrogate = surrogate_at(text.substr(i)); surrogate != 0) {
      wide += static_cast<wchar_t>(surrogate);
      i += 3;
      continue;
    }
    const Utf8Sequence sequence = next_utf8(text.substr(i));
    i += sequence.length;
    char32_t code = sequence.valid ? sequence.code_point : char32_t{0xFFFD};
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return wide;
}

void append_utf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

namespace {

// UTF-16 as UTF-8, an unpaired surrogate given to `unpaired` for what it becomes.
template <class Unpaired>
std::string utf16_as_utf8(std::wstring_view wide, Unpaired unpaired) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Units are taken 16 bits wide whatever wchar_t's size, as the system that hands them out does.
    const char32_t unit = static_cast<char32_t>(wide[i]) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t next = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? unpaired(unit) : unit);
  }
  return text;
}

}  // namespace

std::string to_utf8(std::wstring_view wide) {
  return utf16_as_utf8(wide, [](char32_t) { return char32_t{0xFFFD}; });
}

std::string to_wtf8(std::wstring_view wide) {
  return utf16_as_utf8(wide, [](char32_t unit) { return unit; });
}

}  // namespace base
