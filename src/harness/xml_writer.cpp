/*
 * Renders elements as indented XML, writing each piece to the stream as soon as a call makes it.
 * Values and texts go through xml_escape, which walks them one decoded UTF-8 sequence at a time
 * and copies, escapes or replaces each. The stack of open element names supplies both the
 * indentation and the name for the next end tag, so the caller's open() and close() calls must
 * nest like the elements themselves.
 */
#include "harness/xml_writer.h"

#include <ostream>

namespace harness::detail {

namespace {

constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when invalid.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII characters.
    length = 2, minimum = 0x80, code_point = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, minimum = 0x800, code_point = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80) return 0;
    // Each continuation byte adds six bits: for c3 a9 the lead leaves 3, and 3 << 6 | 0x29 gives
    // 0xe9.
    code_point = (code_point << 6) | (byte(i) & 0x3fU);
  }
  // Overlong forms and surrogates pass the bit tests above: e0 80 80 decodes to 0, below the 0x800
  // that three bytes must reach.
  if (code_point < minimum || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text.substr(i), code_point);
    if (length == 0) {
      out += REPLACEMENT;
      // Skips one byte, not the length the lead promised, so that a valid character after a broken
      // sequence survives: e2 followed by 'A' gives U+FFFD and 'A'.
      ++i;
      continue;
    }
    switch (code_point) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += attribute ? "&apos;" : "'";
        break;
      // Parsers turn raw line breaks and tabs in attributes into spaces, and raw CRs anywhere.
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (code_point < 0x20 || code_point == 0xfffe || code_point == 0xffff) {
          out += REPLACEMENT;
        } else {
          out += text.substr(i, length);
        }
    }
    i += length;
  }
  return out;
}

XmlWriter::XmlWriter(std::ostream& out) : out_(out) {
  out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

void XmlWriter::start_tag(std::string_view name, Attributes attributes) {
  out_ << std::string(2 * open_.size(), ' ') << '<' << name;
  for (const auto& [key, value] : attributes) {
    out_ << ' ' << key << "=\"" << xml_escape(value, true) << '"';
  }
}

void XmlWriter::open(std::string_view name, Attributes attributes) {
  start_tag(name, attributes);
  out_ << ">\n";
  open_.emplace_back(name);
}

void XmlWriter::empty(std::string_view name, Attributes attributes) {
  start_tag(name, attributes);
  out_ << "/>\n";
}

void XmlWriter::text(std::string_view name, Attributes attributes, std::string_view text) {
  start_tag(name, attributes);
  out_ << '>' << xml_escape(text, false) << "</" << name << ">\n";
}

void XmlWriter::close() {
  if (open_.empty()) return;
  const std::string name = std::move(open_.back());
  open_.pop_back();
  // Indented after the pop, which puts the end tag in the same column as its start tag.
  out_ << std::string(2 * open_.size(), ' ') << "</" << name << ">\n";
}

}  // namespace harness::detail
