#include "harness/xml_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <set>

#include "base/text.h"

namespace harness::detail {

namespace {

bool is_xml_char(char32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  XmlDocument read() {
    XmlDocument document;
    document.fault = read_into(document.root);
    return document;
  }

 private:
  std::string read_into(XmlElement& root) {
    if (std::string bad = bad_character(); !bad.empty()) return bad;
    skip_misc();
    if (!at("<") || at("</")) return where("no root element");
    if (std::string error = element(root); !error.empty()) return error;
    skip_misc();
    if (pos_ != text_.size()) return where("content after the root element");
    return {};
  }

  std::string where(std::string_view what) const {
    return std::string(what) + " at byte " + std::to_string(pos_);
  }
  bool at(std::string_view part) const { return text_.substr(pos_).starts_with(part); }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_name_start(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalpha(byte) != 0 || c == '_' || c == ':' || byte >= 0x80;
  }
  static bool is_name_char(char c) {
    return is_name_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' ||
           c == '.';
  }
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // Every byte sequence is UTF-8 of a character XML allows.
  std::string bad_character() {
    for (std::size_t i = 0; i < text_.size();) {
      const base::Utf8Sequence sequence = base::next_utf8(text_.substr(i));
      if (!sequence.valid || !is_xml_char(sequence.code_point)) {
        pos_ = i;
        return where("a byte that is no character XML allows");
      }
      i += sequence.length;
    }
    return {};
  }

  // Comments, processing instructions (the declaration among them) and space.
  void skip_misc() {
    for (;;) {
      skip_space();
      if (at("<!--")) {
        const std::size_t end = text_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return;
        pos_ = end + 3;
      } else if (at("<?")) {
        const std::size_t end = text_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return;
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  std::string name(std::string& out) {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_name_start(text_[pos_])) return where("a name expected");
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    out = std::string(text_.substr(start, pos_ - start));
    return {};
  }

  // An entity or character reference at pos_ ('&'), decoded onto `out`.
  std::string reference(std::string& out) {
    const std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) return where("an unended reference");
    const std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    const auto* named = std::find_if(std::begin(NAMED), std::end(NAMED),
                                     [body](const auto& entity) { return entity.first == body; });
    if (named != std::end(NAMED)) {
      out += named->second;
    } else {
      const bool hex = body.size() > 1 && body[0] == '#' && body[1] == 'x';
      const std::string_view digits = body.substr(body.starts_with('#') ? (hex ? 2 : 1) : 0);
      const bool numeric = body.starts_with('#') && !digits.empty() && digits.size() <= 8 &&
                           std::all_of(digits.begin(), digits.end(), [hex](char c) {
                             return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                        : std::isdigit(static_cast<unsigned char>(c)) != 0;
                           });
      if (!numeric) return where("an unknown reference");
      const auto code =
          static_cast<char32_t>(std::stoul(std::string(digits), nullptr, hex ? 16 : 10));
      if (!is_xml_char(code)) return where("a reference to no character XML allows");
      base::append_utf8(out, code);
    }
    pos_ = end + 1;
    return {};
  }

  std::string attribute_value(std::string& out) {
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return where("a quoted attribute value expected");
    }
    const char quote = text_[pos_++];
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '<') return where("'<' in an attribute value");
      if (text_[pos_] == '&') {
        if (std::string error = reference(out); !error.empty()) return error;
      } else {
        // A parser turns a raw line break or tab in a value into a space.
        const char c = text_[pos_++];
        out += is_space(c) ? ' ' : c;
      }
    }
    if (pos_ >= text_.size()) return where("an unended attribute value");
    ++pos_;
    return {};
  }

  // An element from its '<' to the end of its end tag, and everything in it.
  std::string element(XmlElement& into) {
    ++pos_;
    if (std::string error = name(into.name); !error.empty()) return error;
    std::set<std::string> keys;
    for (;;) {
      const std::size_t before = pos_;
      skip_space();
      if (at("/>")) {
        pos_ += 2;
        return {};
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      if (pos_ == before) return where("space expected before an attribute");
      std::string key;
      if (std::string error = name(key); !error.empty()) return error;
      if (!keys.insert(key).second) return where("a repeated attribute");
      skip_space();
      if (!at("=")) return where("'=' expected");
      ++pos_;
      skip_space();
      std::string value;
      if (std::string error = attribute_value(value); !error.empty()) return error;
      into.attributes.emplace_back(std::move(key), std::move(value));
    }
    return content(into);
  }

  std::string content(XmlElement& into) {
    while (pos_ < text_.size()) {
      if (at("</")) {
        pos_ += 2;
        std::string closing;
        if (std::string error = name(closing); !error.empty()) return error;
        if (closing != into.name) return where("</" + closing + "> closes <" + into.name + ">");
        skip_space();
        if (!at(">")) return where("'>' expected");
        ++pos_;
        return {};
      }
      if (at("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return where("an unended CDATA section");
        into.text += text_.substr(pos_ + 9, end - pos_ - 9);
        pos_ = end + 3;
      } else if (at("<!--") || at("<?")) {
        const std::string_view closer = at("<!--") ? "-->" : "?>";
        const std::size_t end = text_.find(closer, pos_ + 2);
        if (end == std::string_view::npos) return where("an unended comment");
        pos_ = end + closer.size();
      } else if (at("<")) {
        into.children.emplace_back();
        if (std::string error = element(into.children.back()); !error.empty()) return error;
      } else if (at("&")) {
        if (std::string error = reference(into.text); !error.empty()) return error;
      } else if (at("]]>")) {
        return where("']]>' in text");
      } else if (at("\r\n")) {
        // Line ends reach a reader as line feeds.
        into.text += '\n';
        pos_ += 2;
      } else {
        into.text += text_[pos_++];
      }
    }
    return where("<" + into.name + "> never closed (the report was cut short)");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const std::string* XmlElement::attribute(std::string_view key) const {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [key](const auto& attribute) { return attribute.first == key; });
  return found == attributes.end() ? nullptr : &found->second;
}

XmlDocument read_xml(std::string_view text) { return XmlReader(text).read(); }

}  // namespace harness::detail
