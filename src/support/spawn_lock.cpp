/*
 * Holds the one lock shared by all callers, created on first use.
 */
#include "support/spawn_lock.h"

namespace support::detail {

std::shared_mutex& spawn_lock() noexcept {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace support::detail
