#pragma once

#include <string>
#include <string_view>

// Text as the programs handle it (UTF-8) and as Windows takes and gives it (UTF-16).
namespace base {

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// UTF-8 as UTF-16; invalid sequences become U+FFFD as in decode_lossy.
std::wstring to_utf16(std::string_view text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace base
