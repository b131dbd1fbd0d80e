#include "harness/xml_writer.h"

#include <ostream>

#include "base/text.h"

namespace harness::detail {

namespace {

constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Sequence sequence = base::next_utf8(text.substr(i));
    if (!sequence.valid) {
      // Byte by byte: each byte of a broken sequence is a character of its own that went wrong.
      out += REPLACEMENT;
      ++i;
      continue;
    }
    const char32_t code_point = sequence.code_point;
    const std::size_t length = sequence.length;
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
