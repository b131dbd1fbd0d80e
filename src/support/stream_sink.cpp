/*
 * Fills a head once, then sends later bytes through a ring that overwrites its oldest ones; take()
 * joins the two.
 */
#include "support/stream_sink.h"

#include <algorithm>

namespace support::detail {

void StreamSink::append(std::string_view bytes) {
  if (!keep_) {
    head_ += bytes;
    return;
  }
  // An odd bound gives the ring the extra byte: 5 makes a head of 2 and a ring of 3.
  const std::size_t edge = *keep_ / 2;
  if (head_.size() < edge) {
    const std::size_t taken = std::min(edge - head_.size(), bytes.size());
    head_ += bytes.substr(0, taken);
    bytes.remove_prefix(taken);
  }
  if (bytes.empty()) return;
  const std::size_t ring = *keep_ - edge;
  // Only a bound of 0 gets here; going on would take a remainder by zero below.
  if (ring == 0) {
    left_out_ += bytes.size();
    return;
  }
  if (tail_.size() != ring) tail_.resize(ring);
  if (bytes.size() > ring) {
    // Only the last `ring` bytes of this piece can stay.
    left_out_ += tail_size_ + bytes.size() - ring;
    bytes.remove_prefix(bytes.size() - ring);
    tail_size_ = 0;
    tail_at_ = 0;
  }
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), ring - tail_at_);
    std::copy_n(bytes.data(), piece, tail_.data() + tail_at_);
    bytes.remove_prefix(piece);
    tail_at_ = (tail_at_ + piece) % ring;
    const std::size_t held = tail_size_ + piece;
    // Counts overwritten bytes: a full ring of 3 that takes a piece of 2 loses 2.
    left_out_ += held > ring ? held - ring : 0;
    tail_size_ = std::min(held, ring);
  }
}

std::string StreamSink::take() {
  std::string bytes = std::move(head_);
  // Also true when no ring was made; both appends then add nothing.
  if (tail_size_ == tail_.size()) {
    // Full: the oldest byte is where the next would go.
    bytes.append(tail_, tail_at_, std::string::npos);
    bytes.append(tail_, 0, tail_at_);
  } else {
    bytes.append(tail_, 0, tail_size_);
  }
  // `left_out_` is kept, so it can be read after take().
  tail_.clear();
  tail_size_ = 0;
  tail_at_ = 0;
  return bytes;
}

}  // namespace support::detail
