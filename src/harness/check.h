#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/native_handle.h"

// What a check body uses: assertions that end the check with an exact message, and the services of
// the check running on the current thread (its output sink and its cancellation).
namespace harness {

// Thrown to end a check at its first unmet expectation. The harness catches it per check.
class CheckFailure : public std::exception {
 public:
  explicit CheckFailure(std::string message,
                        std::source_location where = std::source_location::current());
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// "assertion failed: {expression}" when condition is false.
void assert_true(bool condition, std::string_view expression,
                 std::source_location where = std::source_location::current());

// The check's own message when condition is false.
void assert_msg(bool condition, std::string_view message,
                std::source_location where = std::source_location::current());

// Renderings of compared values in equality messages: integers in signed decimal, texts quoted with
// escapes, optional texts as None or Some("...").
std::string render(std::int64_t value);
std::string render(std::string_view text);
std::string render(const std::optional<std::string_view>& value);
// Exact overloads, so that these never have to choose between the conversions above.
std::string render(bool value);
std::string render(const std::string& text);
std::string render(const char* text);
std::string render(const std::optional<std::string>& value);
template <std::integral T>
std::string render(T value) {
  // Unsigned values above the signed range must not come out negative.
  if constexpr (std::is_unsigned_v<T>) {
    return std::to_string(value);
  } else {
    return render(static_cast<std::int64_t>(value));
  }
}

// "assertion `left {op} right` failed[: message]\n  left: L\n right: R"
std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, std::string_view message);

template <class L, class R>
void assert_eq(const L& left, const R& right, std::string_view message = {},
               std::source_location where = std::source_location::current()) {
  if (!(left == right)) fail(comparison_message("==", render(left), render(right), message), where);
}

template <class L, class R>
void assert_ne(const L& left, const R& right, std::string_view message = {},
               std::source_location where = std::source_location::current()) {
  if (left == right) fail(comparison_message("!=", render(left), render(right), message), where);
}

// A set-up step without a message of its own: "called `Result::unwrap()` on an `Err` value:
// {error}", from an error code or from an error's own description.
[[noreturn]] void fail_unwrap(std::string_view description,
                              std::source_location where = std::source_location::current());
void unwrap(const std::error_code& error,
            std::source_location where = std::source_location::current());
// A set-up step with its own message: "{message}: {error}".
void expect(const std::error_code& error, std::string_view message,
            std::source_location where = std::source_location::current());
// The description of an error as the messages above show it.
std::string describe(const std::error_code& error);

// --- The check running on this thread ------------------------------------------------------------

// Appends text to the running check's captured output (printed live with --nocapture). Outside a
// check it goes nowhere.
void check_output(std::string_view text);

// Records that an attempt of the running check failed with `failure` and that the check runs it
// again (a run that only a machine too busy for its time limits made fail, say). The check ends as
// its last attempt does; the json and JUnit reports show each earlier failure beside that end, as
// test tools mark a test they ran again (flaky, when it then passed). Outside a check it does
// nothing.
void run_again_after(std::string failure);

// What becomes signalled once the running check is cancelled (its time limit passed or the run was
// interrupted): a descriptor that becomes readable on POSIX systems, an event object on Windows;
// base::NO_NATIVE_HANDLE outside a check. Long waits wait on it too and give up when it fires.
base::NativeHandle cancel_handle() noexcept;

// Whether the running check has been cancelled.
bool cancelled() noexcept;

// The name of the check running on this thread, for bodies that serve several entries; empty
// outside a check.
std::string_view current_check_name() noexcept;

// The seed of the run that the running check belongs to (--seed), which its generated cases are
// drawn from; DEFAULT_SEED outside a check.
std::uint64_t run_seed() noexcept;

}  // namespace harness
