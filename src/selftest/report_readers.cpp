/*
 * Checks two kinds of test report and describes what is wrong with them in words.
 * libtest_json_faults() takes a stream of one json event per line, checks each against a table of
 * event shapes while gathering names and counts, and then judges the stream as a whole, either as
 * a listing or as a run. It collects the faults it meets, whereas xml_fault() stops at the first.
 * The XML side is a recursive reader with a single position that moves forward through the text;
 * its steps return an empty string for success and a message otherwise.
 */
#include "selftest/report_readers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace selftest {

namespace {

enum class Field { string, number, unsigned_number, boolean };

// A required field must be present with its kind. An optional one may be absent, but is a fault
// when present with another kind.
struct EventShape {
  std::map<std::string, Field> required;
  std::map<std::string, Field> optional;
};

// libtest's json events, by "type/event": the fields a consumer reads, with their kinds. Any
// other field is allowed (consumers pass over it); any other kind of event is not.
const std::map<std::string, EventShape>& event_shapes() {
  using enum Field;
  // Built on the first call and shared afterwards. "suite/failed" has no entry of its own, as the
  // caller looks it up under "suite/ok".
  static const std::map<std::string, EventShape> shapes{
      {"suite/started", {{{"test_count", unsigned_number}}, {}}},
      {"suite/ok",
       {{{"passed", unsigned_number},
         {"failed", unsigned_number},
         {"ignored", unsigned_number},
         {"measured", unsigned_number},
         {"filtered_out", unsigned_number},
         {"exec_time", number}},
        {}}},
      {"suite/discovery", {{}, {}}},
      {"suite/completed",
       {{{"tests", unsigned_number},
         {"benchmarks", unsigned_number},
         {"total", unsigned_number},
         {"ignored", unsigned_number}},
        {}}},
      {"test/started", {{{"name", string}}, {}}},
      {"test/ok", {{{"name", string}}, {{"exec_time", number}, {"stdout", string}}}},
      {"test/failed",
       {{{"name", string}}, {{"exec_time", number}, {"stdout", string}, {"message", string}}}},
      {"test/ignored", {{{"name", string}}, {{"message", string}}}},
      {"test/timeout", {{{"name", string}}, {}}},
      {"test/discovered",
       {{{"name", string},
         {"ignore", boolean},
         {"ignore_message", string},
         {"source_path", string},
         {"start_line", unsigned_number},
         {"start_col", unsigned_number},
         {"end_line", unsigned_number},
         {"end_col", unsigned_number}},
        {}}},
  };
  return shapes;
}

bool has_kind(const nlohmann::json& value, Field kind) {
  switch (kind) {
    case Field::string:
      return value.is_string();
    case Field::number:
      return value.is_number();
    case Field::unsigned_number:
      // The parser stores 5 as unsigned and -1 as signed, so the second test matters for values
      // built from signed integers. A float such as 5.0 is refused even though it is whole.
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    case Field::boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace

std::vector<std::string> libtest_json_faults(std::string_view stream) {
  using nlohmann::json;
  std::vector<std::string> faults;
  // Holds recognised events only, so its front and back are the first and last of those, not
  // necessarily the first and last lines.
  std::vector<std::string> kinds;
  std::set<std::string> started;
  std::set<std::string> ended;
  std::map<std::string, std::size_t> results;
  std::size_t discovered = 0;
  std::size_t discovered_ignored = 0;
  // Copy of the latest recognised event, always the one kinds.back() names. After the loop it is
  // read as the closing event with the totals.
  json last;
  std::istringstream lines{std::string(stream)};
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string at = "line " + std::to_string(number) + ": ";
    // With exceptions switched off, a line that does not parse gives a discarded value, which is
    // not an object. An empty line therefore ends up as a fault too.
    const json event = json::parse(line, nullptr, false);
    // Each contains() has to come before its operator[]: on a const json, reading a missing key is
    // undefined.
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string() ||
        !event.contains("event") || !event["event"].is_string()) {
      faults.push_back(at + "not an event object: " + line.substr(0, 200));
      continue;
    }
    const std::string kind =
        event["type"].get<std::string>() + "/" + event["event"].get<std::string>();
    // Both endings of a run carry the same fields. `kind` itself keeps "suite/failed", which the
    // end checks need.
    const auto shape = event_shapes().find(kind == "suite/failed" ? "suite/ok" : kind);
    if (shape == event_shapes().end()) {
      faults.push_back(at + "no such event in libtest's stream: " + kind);
      continue;
    }
    for (const auto& [field, type] : shape->second.required) {
      if (!event.contains(field) || !has_kind(event[field], type)) {
        faults.push_back(at + kind + " without a well-typed " + field);
      }
    }
    for (const auto& [field, type] : shape->second.optional) {
      if (event.contains(field) && !has_kind(event[field], type)) {
        faults.push_back(at + kind + " with a mistyped " + field);
      }
    }
    // An event with missing or mistyped fields still counts from here on, so one bad field does
    // not also make the stream look as if it lacked its start or end.
    kinds.push_back(kind);
    last = event;
    // An event without a usable name has been reported above and cannot be matched to a test.
    if (event["type"] != "test" || !event.contains("name") || !event["name"].is_string()) continue;
    const std::string name = event["name"];
    const std::string what = event["event"];
    if (what == "discovered") {
      ++discovered;
      if (event.value("ignore", false)) ++discovered_ignored;
    } else if (what == "started") {
      if (!started.insert(name).second) faults.push_back(at + name + " started twice");
    } else if (what != "timeout") {
      if (!started.contains(name)) faults.push_back(at + name + " ended before it started");
      if (!ended.insert(name).second) faults.push_back(at + name + " ended twice");
      // Incremented for a repeated ending as well, so the final counts are compared with the
      // events as written and not with the distinct names.
      ++results[what];
    }
  }
  // Reached for an empty stream and for one without a recognised line. Returning here keeps
  // front() and back() below off an empty vector.
  if (kinds.empty()) {
    faults.emplace_back("no events");
    return faults;
  }
  if (kinds.front() == "suite/discovery") {
    if (kinds.back() != "suite/completed") faults.emplace_back("a listing that does not complete");
    // With three tests discovered, one of them ignored, the closing event must say tests 3, total
    // 3 and ignored 1. An absent field reads as 0.
    if (last.value("tests", std::size_t{0}) != discovered ||
        last.value("total", std::size_t{0}) != discovered ||
        last.value("ignored", std::size_t{0}) != discovered_ignored) {
      faults.emplace_back("listing counts disagree with the discovered events");
    }
    return faults;
  }
  if (kinds.front() != "suite/started") faults.emplace_back("a run that does not start");
  if (kinds.back() != "suite/ok" && kinds.back() != "suite/failed") {
    faults.emplace_back("a run that does not finish");
    // Without a closing suite event, `last` is something else and has no totals to compare, so the
    // remaining checks are left out.
    return faults;
  }
  for (const std::string& name : started) {
    if (!ended.contains(name)) faults.push_back(name + " started and never ended");
  }
  const auto counted = [&last](const char* field) { return last.value(field, std::size_t{0}); };
  // An outcome that never occurred reads as 0 through operator[]. Two ok events and one ignored
  // need passed 2, failed 0 and ignored 1.
  if (counted("passed") != results["ok"] || counted("failed") != results["failed"] ||
      counted("ignored") != results["ignored"]) {
    faults.emplace_back("final counts disagree with the events");
  }
  if (results["failed"] > 0 && last["event"] != "failed") {
    faults.emplace_back("a run with failures that ends ok");
  }
  return faults;
}

namespace {

// A reader of well-formedness only: no DTD, no namespaces, names by a broad rule.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // Characters are checked over the whole text first, so the later steps can go byte by byte
  // without decoding. That check leaves pos_ at 0 unless it fails. Then come leading comments and
  // instructions, exactly one root element, and nothing but comments, instructions and space after
  // it.
  std::string fault() {
    if (std::string bad = bad_character(); !bad.empty()) return bad;
    skip_misc();
    // An unended comment or a DOCTYPE also starts with '<' and gets past this line; element() then
    // refuses it because '!' cannot start a name.
    if (!at("<") || at("</")) return where("no root element");
    if (std::string error = element(); !error.empty()) return error;
    skip_misc();
    if (pos_ != text_.size()) return where("content after the root element");
    return {};
  }

 private:
  std::string where(std::string_view what) const {
    return std::string(what) + " at byte " + std::to_string(pos_);
  }
  // Relies on pos_ never passing the end of the text, since substr() throws beyond it. At the end
  // itself the rest is empty and no part matches.
  bool at(std::string_view part) const { return text_.substr(pos_).starts_with(part); }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Any byte of a multi-byte character is accepted in a name, so non-ASCII names pass whole. The
  // cast is needed because isalpha() is undefined for negative values.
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
      const auto byte = [this](std::size_t at) { return static_cast<unsigned char>(text_[at]); };
      const unsigned char lead = byte(i);
      std::size_t length = 1;
      char32_t code = lead;
      // The lead byte gives the length and the top bits of the code. Leads 0xc0 and 0xc1 could
      // only begin overlong forms and those above 0xf4 would exceed 0x10ffff, so they fall through
      // to length 0, as does a stray continuation byte.
      if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1fU;
      } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0fU;
      } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07U;
      } else if (lead >= 0x80) {
        length = 0;
      }
      for (std::size_t k = 1; length != 0 && k < length; ++k) {
        if (i + k >= text_.size() || (byte(i + k) & 0xc0U) != 0x80) {
          length = 0;
        } else {
          // Each continuation byte adds six bits: e2 82 ac starts as 0x2, becomes 0x82 and ends as
          // 0x20ac.
          code = (code << 6) | (byte(i + k) & 0x3fU);
        }
      }
      const bool allowed = code == 0x9 || code == 0xa || code == 0xd ||
                           (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) ||
                           (code >= 0x10000 && code <= 0x10ffff);
      // A three-byte form below 0x800 is overlong, for example e0 9f bf for 0x7ff. The four-byte
      // case is tested on the next line, and the two-byte one is excluded by its lead byte.
      const bool shortest = length != 3 || code >= 0x800;
      // Length 0 has to leave the function here, as the loop would otherwise add 0 to i and never
      // end.
      if (length == 0 || !allowed || !shortest || (length == 4 && code < 0x10000)) {
        pos_ = i;
        return where("a byte that is no character XML allows");
      }
      i += length;
    }
    return {};
  }

  // Comments, processing instructions (the declaration among them) and space.
  void skip_misc() {
    for (;;) {
      skip_space();
      if (at("<!--")) {
        // The search starts after the opening so that its own dashes cannot serve as the end, as
        // in "<!-->". If no end is found, pos_ stays at the opening and the caller reports it from
        // there.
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

  // Returns the error, if any, and hands the name out through `out`, which is left untouched on
  // failure.
  std::string name(std::string& out) {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_name_start(text_[pos_])) return where("a name expected");
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    out = std::string(text_.substr(start, pos_ - start));
    return {};
  }

  // An entity or character reference at pos_ ('&').
  std::string reference() {
    const std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) return where("an unended reference");
    const std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    static constexpr std::string_view NAMED[] = {"lt", "gt", "amp", "quot", "apos"};
    bool known = std::find(std::begin(NAMED), std::end(NAMED), body) != std::end(NAMED);
    // For "&#x41;" the body is "#x41", hex is true and the digits are "41". "&#;" and "&#x;" have
    // no digits and are refused.
    if (!known && body.size() > 1 && body[0] == '#') {
      const bool hex = body[1] == 'x';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      known = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
      });
    }
    if (!known) return where("an unknown reference");
    // Moves on success only, so a fault names the position of the '&'.
    pos_ = end + 1;
    return {};
  }

  std::string attribute_value() {
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
      return where("a quoted attribute value expected");
    }
    // Remembers which quote opened the value, so the other kind may appear inside it.
    const char quote = text_[pos_++];
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '<') return where("'<' in an attribute value");
      if (text_[pos_] == '&') {
        if (std::string error = reference(); !error.empty()) return error;
      } else {
        ++pos_;
      }
    }
    if (pos_ >= text_.size()) return where("an unended attribute value");
    ++pos_;
    return {};
  }

  // An element from its '<' to the end of its end tag, and everything in it.
  std::string element() {
    // Steps over the '<', which the caller has already seen at pos_.
    ++pos_;
    std::string tag;
    if (std::string error = name(tag); !error.empty()) return error;
    std::set<std::string> attributes;
    for (;;) {
      // Tells whether any space was skipped. In <a b="1"c="2"> none comes before c, which is a
      // fault, while <a b="1"> is fine because the closing '>' is tested first.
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
      std::string attribute;
      if (std::string error = name(attribute); !error.empty()) return error;
      if (!attributes.insert(attribute).second) return where("a repeated attribute");
      skip_space();
      if (!at("=")) return where("'=' expected");
      ++pos_;
      skip_space();
      if (std::string error = attribute_value(); !error.empty()) return error;
    }
    return content(tag);
  }

  // Starts right after the start tag and consumes the matching end tag. Child elements go back
  // through element(), so each nesting level keeps its own `tag` to compare with. The longer
  // openings must be tested before the plain '<', or an end tag or CDATA section would be taken
  // for a child element.
  std::string content(const std::string& tag) {
    while (pos_ < text_.size()) {
      if (at("</")) {
        pos_ += 2;
        std::string closing;
        if (std::string error = name(closing); !error.empty()) return error;
        if (closing != tag) return where("</" + closing + "> closes <" + tag + ">");
        skip_space();
        if (!at(">")) return where("'>' expected");
        ++pos_;
        return {};
      }
      if (at("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return where("an unended CDATA section");
        pos_ = end + 3;
      } else if (at("<!--") || at("<?")) {
        const std::string_view closer = at("<!--") ? "-->" : "?>";
        const std::size_t end = text_.find(closer, pos_ + 2);
        if (end == std::string_view::npos) return where("an unended comment");
        pos_ = end + closer.size();
      } else if (at("<")) {
        if (std::string error = element(); !error.empty()) return error;
      } else if (at("&")) {
        if (std::string error = reference(); !error.empty()) return error;
      } else if (at("]]>")) {
        return where("']]>' in text");
      } else {
        ++pos_;
      }
    }
    // The text ran out with this element open. The message comes from the innermost open element,
    // because the outer calls pass it on unchanged.
    return where("<" + tag + "> never closed (the report was cut short)");
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string xml_fault(std::string_view text) { return XmlReader(text).fault(); }

}  // namespace selftest
