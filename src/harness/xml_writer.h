#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness::detail {

// Text made safe for an XML document: markup characters escaped, characters that XML forbids and
// invalid UTF-8 replaced by U+FFFD; `attribute` also escapes quotes and line breaks.
std::string xml_escape(std::string_view text, bool attribute);

// Writes one indented XML document to a stream. Attribute values and texts are escaped here;
// element and attribute names are the caller's constants.
class XmlWriter {
 public:
  using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // Writes the XML declaration.
  explicit XmlWriter(std::ostream& out);
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  // <name attributes...>, closed by close().
  void open(std::string_view name, Attributes attributes);
  // <name attributes.../>
  void empty(std::string_view name, Attributes attributes);
  // <name attributes...>text</name>
  void text(std::string_view name, Attributes attributes, std::string_view text);
  void close();

 private:
  void start_tag(std::string_view name, Attributes attributes);

  std::ostream& out_;
  std::vector<std::string> open_;
};

}  // namespace harness::detail
