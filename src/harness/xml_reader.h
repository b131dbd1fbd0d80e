#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness::detail {

// One element of a document read by read_xml: its attributes and character data with every
// reference and CDATA section decoded, and its child elements in order.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // all character data directly inside, joined
  std::vector<XmlElement> children;

  // The value of an attribute, or nullptr when the element has none of that name.
  const std::string* attribute(std::string_view key) const;
};

// A document, or why `text` is not one whole, well-formed XML 1.0 document in UTF-8 (the first
// fault found, with its byte offset). Reads well-formedness only: no DTD, no namespaces.
struct XmlDocument {
  XmlElement root;
  std::string fault;  // empty when the text is a document
};

XmlDocument read_xml(std::string_view text);

}  // namespace harness::detail
