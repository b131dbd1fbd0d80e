/*
 * Turns a record's text into a Received, and an Answer into the text that tells the recorder what
 * to do. parse_record goes through the text once with a RecordReader, whose line() and item() each
 * take a piece off the front of the same view. A misstep empties that view and sets a flag, which
 * parse_record looks at before it keeps a section. The reader owns no bytes, so the items are
 * copied out of the text.
 */
#include "contract/recording.h"

#include <charconv>
#include <system_error>

#include "base/own_program.h"
#include "recorder/protocol.h"
#include "support/helper_programs.h"

namespace contract {

namespace {

// Reads the record's lines and items in turn; any misstep leaves it failed.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : rest_(text) {}

  bool failed() const noexcept { return failed_; }
  bool at_end() const noexcept { return rest_.empty(); }

  // The text up to the next line feed, passed over.
  std::string_view line() {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return fail();
    const std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return text;
  }

  // "LENGTH:" and that many bytes and a line feed.
  std::string_view item() {
    const std::size_t colon = rest_.find(':');
    std::size_t length = 0;
    // The room is checked before the index is used. In "3:abc\n" the colon is at 1, 4 bytes follow
    // it, length + 1 is 4, and the line feed is found at 5. Only the length ends an item, so its
    // bytes may hold colons and line feeds.
    if (colon == std::string_view::npos || !number(rest_.substr(0, colon), length) ||
        rest_.size() - colon - 1 < length + 1 || rest_[colon + 1 + length] != '\n') {
      return fail();
    }
    const std::string_view bytes = rest_.substr(colon + 1, length);
    rest_.remove_prefix(colon + 2 + length);
    return bytes;
  }

  // from_chars stops at the first character that is no digit, so the end is compared too: "12x" is
  // refused, as are a sign, an empty text and a number too large for size_t.
  static bool number(std::string_view digits, std::size_t& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && error == std::errc{} && end == digits.data() + digits.size();
  }

 private:
  // With nothing left, every later line() or item() fails as well, and at_end() turns true; that
  // is why callers must ask failed() and not at_end() alone.
  std::string_view fail() {
    failed_ = true;
    rest_ = {};
    return {};
  }

  std::string_view rest_;
  bool failed_ = false;
};

}  // namespace

std::filesystem::path recorder_program() {
  return support::beside_program(base::program_file(), std::filesystem::path(RECORDER_BUILT_IN));
}

// Sections are taken in whatever order they come, and a repeated one replaces the earlier. An
// unknown name, or a single-valued section whose count is not 1, makes the whole text no record.
std::optional<Received> parse_record(std::string_view text) {
  RecordReader reader(text);
  if (reader.line() != RECORDER_RECORD_HEADER) return std::nullopt;
  Received received;
  bool has_directory = false;
  bool has_input = false;
  while (!reader.at_end() && !reader.failed()) {
    const std::string_view heading = reader.line();
    const std::size_t space = heading.find(' ');
    std::size_t count = 0;
    if (space == std::string_view::npos ||
        !RecordReader::number(heading.substr(space + 1), count)) {
      return std::nullopt;
    }
    const std::string_view name = heading.substr(0, space);
    // Standard input, and the reason it failed, are bytes on every system; the rest is the
    // system's text.
    const bool bytes = name == "input" || name == "input_error";
    std::vector<std::string> items;
    // A count larger than the items present stops at the first failed read, so a wrong heading
    // cannot fill the vector with empty items.
    for (std::size_t i = 0; i < count && !reader.failed(); ++i) {
      const std::string_view item = reader.item();
      items.push_back(bytes ? std::string(item) : recorded_text(item));
    }
    if (reader.failed()) return std::nullopt;
    const bool one = items.size() == 1;
    if (name == "argv") {
      received.argv = std::move(items);
    } else if (name == "environment") {
      received.environment = std::move(items);
    } else if (name == "command_line" && one) {
      received.command_line = std::move(items.front());
    } else if (name == "directory" && one) {
      received.directory = std::move(items.front());
      has_directory = true;
    } else if (name == "input" && one) {
      received.input = std::move(items.front());
      has_input = true;
    } else if (name == "input_error" && one) {
      received.input_error = std::move(items.front());
    } else {
      return std::nullopt;
    }
  }
  // An empty directory or input is a value in its own right, so flags tell whether the section
  // came.
  if (reader.failed() || !has_directory || !has_input) return std::nullopt;
  return received;
}

// The byte count before each write lets its bytes hold line feeds: "a\nb" to stdout becomes "out
// 3:a\nb\n". One closing line gives the end, and a signal that is set takes the place of the
// status.
std::string answer_text(const Answer& answer) {
  std::string text;
  for (const Write& write : answer.writes) {
    text += write.stream == Stream::out ? "out " : "err ";
    text += std::to_string(write.bytes.size()) + ":" + write.bytes + "\n";
  }
  if (answer.signal) return text + "signal " + std::to_string(*answer.signal) + "\n";
  return text + "exit " + std::to_string(answer.status) + "\n";
}

std::string written(const Answer& answer, Stream stream) {
  std::string bytes;
  for (const Write& write : answer.writes) {
    if (write.stream == stream) bytes += write.bytes;
  }
  return bytes;
}

}  // namespace contract
