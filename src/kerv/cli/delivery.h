#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kerv/spool/layout.h"

namespace kerv {

// Where delivery reads the messages and keeps its cursor, and what it calls them when it says
// something of them: the listener's spool (SpoolMessages), or a double in tests.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The body of message id; nothing, with error set, when it cannot be read (see read_message).
  virtual std::optional<std::string> read(const std::string& id, std::error_code& error) = 0;
  virtual std::error_code save_cursor(std::string_view id) = 0;
  // The paths of message id and of the cursor, as what is said names them.
  virtual std::filesystem::path message_file(const std::string& id) const = 0;
  virtual std::filesystem::path cursor_file() const = 0;
};

// The messages and cursor of a listener's spool.
class SpoolMessages final : public MessageSource {
 public:
  explicit SpoolMessages(const ListenerDirs& dirs) : dirs_(dirs) {}
  std::optional<std::string> read(const std::string& id, std::error_code& error) override;
  std::error_code save_cursor(std::string_view id) override;
  std::filesystem::path message_file(const std::string& id) const override {
    return dirs_.paths().inbox / id;
  }
  std::filesystem::path cursor_file() const override { return dirs_.paths().cursor; }

 private:
  const ListenerDirs& dirs_;
};

// Where delivery puts the delivery lines and what it has to say.
class DeliveryOutput {
 public:
  virtual ~DeliveryOutput() = default;
  // Text on standard output; false when it did not all arrive (the poll then ends).
  virtual bool print(std::string_view text) = 0;
  // One line on standard error.
  virtual void say(const std::string& line) = 0;
};

// Hands a listener's messages over in name order without losing one. The cursor passes a message
// only once it was delivered, or when it can never be (a link, not a file, too large, gone: said
// and skipped), and is saved only after the lines are out. A message that cannot be read for a
// reason that may pass (another program holds it, no descriptors are left) stops delivery before
// it, with the cursor; that is said once, and the message is tried again with every later pass
// and at the times retry_at gives: soon at first, then less and less often.
class Delivery {
 public:
  using Clock = std::chrono::steady_clock;
  // The first and the longest wait before a message that could not be read is tried again.
  static constexpr std::chrono::milliseconds FIRST_RETRY{100};
  static constexpr std::chrono::milliseconds LONGEST_RETRY{5000};

  // cursor: the id of the last message delivered ("" for none).
  Delivery(MessageSource& messages, DeliveryOutput& out, std::string cursor)
      : messages_(messages), out_(out), cursor_(std::move(cursor)) {}

  const std::string& cursor() const noexcept { return cursor_; }

  // Whether the next pass must be given every message id of the inbox after the cursor, not only
  // those that arrived: at the start, and after arrivals were missed.
  bool wants_whole_inbox() const noexcept { return whole_inbox_; }
  void arrivals_missed() noexcept { whole_inbox_ = true; }

  // Delivers the messages among ids (names; those that are not message ids or not after the
  // cursor are left out), together with those still waiting, and moves the cursor. How many were
  // delivered; nothing when the poll must end: standard output failed, or the cursor could not be
  // saved (said: going on would deliver the same lines again and again).
  std::optional<std::size_t> deliver(std::vector<std::string> ids, Clock::time_point now);

  // When the message that stopped delivery is tried again; Clock::time_point::max() when none
  // waits.
  Clock::time_point retry_at() const noexcept { return retry_at_; }

  // "message PATH: why" for the message delivery waits for; empty when none waits.
  const std::string& waiting_for() const noexcept { return waiting_for_; }

 private:
  MessageSource& messages_;
  DeliveryOutput& out_;
  std::string cursor_;
  bool whole_inbox_ = true;
  // The message that could not be read yet and every one after it, in name order.
  std::vector<std::string> waiting_;
  std::string waiting_for_;
  Clock::duration retry_delay_ = FIRST_RETRY;
  Clock::time_point retry_at_ = Clock::time_point::max();
};

}  // namespace kerv
