#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text as the programs handle it (UTF-8) and as Windows takes and gives it (UTF-16).
namespace base {

// Whether `part` stands anywhere in `text`, byte for byte.
inline bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// The UTF-8 sequence at the start of `bytes`: its code point and length when it is valid; when it
// is not, the length of its maximal subpart (at least 1 byte), which a lenient decoder replaces by
// one U+FFFD. Nothing (length 0) for empty bytes. The one UTF-8 decoder that the others rest on.
struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Sequence next_utf8(std::string_view bytes) noexcept;

// Appends the UTF-8 of a code point up to U+10FFFF. A surrogate takes the three bytes its value
// gives, which no valid UTF-8 holds: callers that must keep an unpaired one apart from U+FFFD
// rely on that.
void append_utf8(std::string& text, char32_t code_point);

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// UTF-8 as UTF-16; invalid sequences become U+FFFD as in decode_lossy, but for the three bytes
// that a surrogate's value gives (an unpaired one as to_wtf8 writes it), which become that
// surrogate.
std::wstring to_utf16(std::string_view text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-16 as UTF-8, an unpaired surrogate in the three bytes its value gives, which no valid UTF-8
// holds: to_utf16 gives back the same units, whatever they were. For what a program hands on as it
// came (its arguments, its environment), where to_utf8 would lose a unit.
std::string to_wtf8(std::wstring_view text);

}  // namespace base
