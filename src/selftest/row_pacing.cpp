#include "selftest/row_pacing.h"

#include <algorithm>

namespace selftest {

RowPacing::RowPacing(std::size_t initial, std::size_t most)
    : window_(std::clamp<std::size_t>(initial, 1, std::max<std::size_t>(most, 1))),
      most_(std::max<std::size_t>(most, 1)) {}

void RowPacing::ended(const std::string& kind, std::chrono::milliseconds elapsed) {
  const auto [fastest, first] = fastest_.try_emplace(kind, elapsed);
  if (!first && elapsed < fastest->second) fastest->second = elapsed;
  const auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(fastest->second) * SLOW_FACTOR);
  const auto limit = std::max(scaled, fastest->second + SLOW_MARGIN);
  if (elapsed > limit) {
    window_ = std::max<std::size_t>(window_ / 2, 1);
  } else {
    window_ = std::min(window_ + 1, most_);
  }
}

}  // namespace selftest
