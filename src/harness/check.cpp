/*
 * Backs the assertions and per-thread services that a check body calls. A failed expectation
 * builds its text through render, describe or comparison_message and ends in fail, whose
 * CheckFailure unwinds the body. The services instead reach the running check through one
 * thread-local pointer, which ScopedCheck sets and clears. Without a check on the thread they do
 * nothing or return a neutral value. Live output is held in the context until its line ends, so
 * flush_live_output has to follow the body to show an unfinished last line.
 */
#include "harness/check.h"

#include <cstdio>
#include <utility>

#include "harness/check_context.h"
#include "harness/harness.h"

namespace harness {

namespace {

// Each thread has its own pointer, so a thread that a check body starts sees null here and its
// check_output text is dropped.
thread_local detail::CheckContext* current_check = nullptr;

void append_hex(std::string& out, unsigned value) {
  // The callers pass at most 0x9f, so two digits and the terminator fit with room to spare.
  char buffer[8];
  const int length = std::snprintf(buffer, sizeof buffer, "%x", value);
  out.append(buffer, static_cast<std::size_t>(length));
}

void append_escaped_code(std::string& out, unsigned code) {
  out += "\\u{";
  append_hex(out, code);
  out += '}';
}

// Needs live_mutex set whenever live_out is. The line comes without its newline, which is added
// here under the same lock as the prefix.
void print_live_line(const detail::CheckContext& context, std::string_view line) {
  const std::lock_guard lock(*context.live_mutex);
  // Flushed at once: a live line is worth seeing only while the check runs.
  *context.live_out << '[' << context.name << "] " << line << '\n' << std::flush;
}

}  // namespace

namespace detail {

ScopedCheck::ScopedCheck(CheckContext& context) noexcept { current_check = &context; }

// Clears the pointer instead of restoring an earlier one, so two scopes must not nest on one
// thread.
ScopedCheck::~ScopedCheck() { current_check = nullptr; }

void flush_live_output(CheckContext& context) {
  // Captured output stays in the context untouched; only a live check's held text is printed and
  // cleared.
  if (context.live_out == nullptr || context.output.empty()) return;
  print_live_line(context, context.output);
  context.output.clear();
}

}  // namespace detail

CheckFailure::CheckFailure(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

void fail(std::string message, std::source_location where) {
  throw CheckFailure(std::move(message), where);
}

void assert_true(bool condition, std::string_view expression, std::source_location where) {
  if (!condition) fail("assertion failed: " + std::string(expression), where);
}

void assert_msg(bool condition, std::string_view message, std::source_location where) {
  if (!condition) fail(std::string(message), where);
}

std::string render(std::int64_t value) { return std::to_string(value); }

std::string render(bool value) { return value ? "true" : "false"; }

std::string render(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          append_escaped_code(out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // U+0080..U+009F are control characters too.
          append_escaped_code(out, static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          // Bytes of other multi-byte characters pass through one by one, which leaves UTF-8 text
          // readable in the message.
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
  return out;
}

std::string render(const std::string& text) { return render(std::string_view(text)); }

// The text must be non-null and zero-terminated, since the view finds its length by scanning.
std::string render(const char* text) { return render(std::string_view(text)); }

std::string render(const std::optional<std::string_view>& value) {
  if (!value) return "None";
  return "Some(" + render(*value) + ")";
}

std::string render(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + render(std::string_view(*value)) + ")";
}

std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, std::string_view message) {
  std::string out = "assertion `left ";
  out += op;
  out += " right` failed";
  if (!message.empty()) {
    out += ": ";
    out += message;
  }
  out += "\n  left: ";
  out += left;
  // The extra leading space lines this colon up with the one after "left".
  out += "\n right: ";
  out += right;
  return out;
}

void fail_unwrap(std::string_view description, std::source_location where) {
  fail("called `Result::unwrap()` on an `Err` value: " + std::string(description), where);
}

void unwrap(const std::error_code& error, std::source_location where) {
  if (error) fail_unwrap(describe(error), where);
}

void expect(const std::error_code& error, std::string_view message, std::source_location where) {
  if (error) fail(std::string(message) + ": " + describe(error), where);
}

std::string describe(const std::error_code& error) { return error.message(); }

void check_output(std::string_view text) {
  detail::CheckContext* context = current_check;
  if (context == nullptr) return;
  if (context->live_out == nullptr) {
    context->output += text;
    return;
  }
  // Live output goes out a whole line at a time so lines of parallel checks never interleave.
  std::size_t start = 0;
  // With "ab" held, the text "c\nd" prints "abc" and leaves "d" held.
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    if (context->output.empty()) {
      print_live_line(*context, text.substr(start, end - start));
    } else {
      context->output += text.substr(start, end - start);
      print_live_line(*context, context->output);
      context->output.clear();
    }
  }
  // Without a newline start is still 0 and the whole text is held; after a final newline this
  // appends nothing.
  context->output += text.substr(start);
}

void run_again_after(std::string failure) {
  detail::CheckContext* context = current_check;
  if (context != nullptr) context->earlier_failures.push_back(std::move(failure));
}

base::NativeHandle cancel_handle() noexcept {
  const detail::CheckContext* context = current_check;
  return context == nullptr ? base::NO_NATIVE_HANDLE : context->cancel_handle;
}

bool cancelled() noexcept {
  const detail::CheckContext* context = current_check;
  // A context without a flag counts as not cancelled.
  return context != nullptr && context->cancelled != nullptr &&
         context->cancelled->load(std::memory_order_acquire);
}

std::string_view current_check_name() noexcept {
  const detail::CheckContext* context = current_check;
  return context != nullptr ? context->name : std::string_view{};
}

std::uint64_t run_seed() noexcept {
  const detail::CheckContext* context = current_check;
  return context != nullptr ? context->seed : DEFAULT_SEED;
}

}  // namespace harness
