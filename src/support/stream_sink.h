#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace support::detail {

// What a run keeps of one output stream: every byte up to `keep`, and of a longer stream its first
// keep/2 bytes and its last ones (the rest of `keep`), counting those left out between. The last
// ones are held in a ring of that size, so memory stays bounded however much the program writes.
// Without `keep`, every byte.
class StreamSink {
 public:
  explicit StreamSink(std::optional<std::size_t> keep) noexcept : keep_(keep) {}

  void append(std::string_view bytes);

  // The bytes kept, the first ones and the last joined, and how many were left out between them
  // (after the first keep/2).
  std::string take();
  std::size_t left_out() const noexcept { return left_out_; }

 private:
  std::optional<std::size_t> keep_;
  std::string head_;
  // The last bytes: a ring whose next byte goes at `tail_at_`, holding `tail_size_` of them.
  std::string tail_;
  std::size_t tail_at_ = 0;
  std::size_t tail_size_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace support::detail
