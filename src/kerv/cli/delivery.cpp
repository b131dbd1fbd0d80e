#include "kerv/cli/delivery.h"

#include <algorithm>
#include <utility>

#include "base/path_text.h"
#include "kerv/spool/messages.h"

namespace kerv {

std::optional<std::string> SpoolMessages::read(const std::string& id, std::error_code& error) {
  return read_message(dirs_, id, error);
}

std::error_code SpoolMessages::save_cursor(std::string_view id) { return write_cursor(dirs_, id); }

std::optional<std::size_t> Delivery::deliver(std::vector<std::string> ids, Clock::time_point now) {
  // A look at the whole inbox finds the waiting messages again: the cursor stayed before them.
  if (!whole_inbox_) ids.insert(ids.end(), waiting_.begin(), waiting_.end());
  whole_inbox_ = false;
  std::erase_if(ids, [&](const std::string& id) { return !is_message_id(id) || id <= cursor_; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::size_t delivered = 0;
  std::string passed;
  std::error_code waiting_error;
  waiting_.clear();
  for (auto id = ids.begin(); id != ids.end(); ++id) {
    std::error_code error;
    const auto body = messages_.read(*id, error);
    if (!body && !is_undeliverable(error)) {
      waiting_.assign(id, ids.end());
      waiting_error = error;
      break;
    }
    if (!body) {
      out_.say("skipped message " + base::path_text(messages_.message_file(*id)) + ": " +
               error.message());
    } else if (!out_.print(delivery_line(*id, *body))) {
      return std::nullopt;
    } else {
      ++delivered;
    }
    passed = *id;
  }
  if (!passed.empty()) {
    // Only after the lines are out: a poll that dies before this delivers them again.
    cursor_ = passed;
    if (auto error = messages_.save_cursor(cursor_)) {
      out_.say("cannot save cursor " + base::path_text(messages_.cursor_file()) + ": " +
               error.message() + "; stopping, the messages above will be delivered again");
      return std::nullopt;
    }
  }

  if (waiting_.empty()) {
    retry_delay_ = FIRST_RETRY;
    retry_at_ = Clock::time_point::max();
    waiting_for_.clear();
    return delivered;
  }
  std::string waiting_for = "message " + base::path_text(messages_.message_file(waiting_.front())) +
                            ": " + waiting_error.message();
  if (waiting_for != waiting_for_) {
    out_.say("cannot read " + waiting_for + "; delivery waits for it and tries again");
    waiting_for_ = std::move(waiting_for);
  }
  // Soon at first, so that a message another program holds for a moment goes out just after;
  // then less and less often, so that one that stays unreadable costs a look every few seconds.
  retry_at_ = now + retry_delay_;
  retry_delay_ = std::min<Clock::duration>(retry_delay_ * 2, LONGEST_RETRY);
  return delivered;
}

}  // namespace kerv
