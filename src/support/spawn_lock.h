#pragma once

#include <shared_mutex>

namespace support::detail {

// Held shared while a child is being started and exclusively while an executable is written.
// A child started on another thread inherits every descriptor open at that moment until it
// reaches exec; were one of them the write end of a fresh copy of the tool, running that copy
// would fail with "Text file busy". posix_spawn returns only once the child has exec'd, so no
// child holds such a descriptor after the shared hold ends.
std::shared_mutex& spawn_lock() noexcept;

}  // namespace support::detail
