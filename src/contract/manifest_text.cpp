#include "contract/manifest_text.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/text.h"

namespace contract {

namespace {

// A string of the text: where its value's text begins and ends (at the end of the text when no
// quote closes it), and the quote it stands in.
struct Literal {
  std::size_t begin = 0;
  std::size_t end = 0;
  char quote = '"';
  bool closed = false;
};

std::vector<Literal> literals(std::string_view text) {
  std::vector<Literal> found;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && next == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == '"' || c == '\'') {
      Literal literal{.begin = i + 1, .end = text.size(), .quote = c};
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '\\') {
          ++j;
        } else if (text[j] == c) {
          literal.end = j;
          literal.closed = true;
          break;
        }
      }
      found.push_back(literal);
      i = literal.closed ? literal.end + 1 : text.size();
    } else {
      ++i;
    }
  }
  return found;
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char h = text[k];
    const int digit = h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The value of a string whose text is `raw`, its escapes decoded; nothing where one does not
// decode.
std::optional<std::string> decoded(std::string_view raw, char quote) {
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      value += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (const char e = raw[i]) {
      case '"':
      case '\\':
      case '/':
        value += e;
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        const auto unit = hex4(raw, i + 1);
        if (!unit) return std::nullopt;
        i += 4;
        char32_t code_point = *unit;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          const auto low = i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u'
                               ? hex4(raw, i + 3)
                               : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          i += 6;
          code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        base::append_utf8(value, code_point);
        break;
      }
      default:
        if (e != quote) return std::nullopt;
        value += e;
    }
  }
  return value;
}

// Whether a string's value begins with '/', told from its text, which need not decode.
bool names_a_path(std::string_view raw) {
  return raw.starts_with('/') || raw.starts_with("\\/") || raw.starts_with("\\u002f") ||
         raw.starts_with("\\u002F");
}

// Whether a folder's last name begins with "empty".
bool named_empty(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1).starts_with("empty");
}

}  // namespace

std::vector<NamedFolder> named_folders(std::string_view text) {
  std::vector<NamedFolder> folders;
  for (const Literal& literal : literals(text)) {
    const std::string_view raw = text.substr(literal.begin, literal.end - literal.begin);
    if (!literal.closed || !names_a_path(raw)) continue;
    const auto value = decoded(raw, literal.quote);
    if (!value || base::contains(*value, std::string_view("\0", 1))) continue;
    const bool known = std::any_of(folders.begin(), folders.end(),
                                   [&value](const NamedFolder& f) { return f.path == *value; });
    if (!known) folders.push_back({*value, !named_empty(*value)});
  }
  return folders;
}

std::string rooted(std::string_view text, std::string_view root) {
  std::string out;
  std::size_t copied = 0;
  for (const Literal& literal : literals(text)) {
    if (!names_a_path(text.substr(literal.begin, literal.end - literal.begin))) continue;
    out += text.substr(copied, literal.begin - copied);
    out += root;
    copied = literal.begin;
  }
  out += text.substr(copied);
  return out;
}

}  // namespace contract
