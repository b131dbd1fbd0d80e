#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_handle.h"
#include "harness/harness.h"

// The state of the check running on a worker thread, as the check-side helpers of check.h see it.
// One per worker, reused from check to check; the runner installs it for each check it runs.
namespace harness::detail {

struct CheckContext {
  std::string_view name;
  // Captured output, or with live output the last line not yet ended.
  std::string output;
  // The failures of the check's attempts before the one that runs (see run_again_after).
  std::vector<std::string> earlier_failures;
  // Live output (--nocapture): whole lines go to live_out under live_mutex, prefixed with the name.
  std::ostream* live_out = nullptr;
  std::mutex* live_mutex = nullptr;
  base::NativeHandle cancel_handle = base::NO_NATIVE_HANDLE;
  const std::atomic<bool>* cancelled = nullptr;
  // The run's seed, the same for every check of the run.
  std::uint64_t seed = DEFAULT_SEED;
};

// Makes `context` the running check of this thread for the owner's lifetime.
class ScopedCheck {
 public:
  explicit ScopedCheck(CheckContext& context) noexcept;
  ~ScopedCheck();
  ScopedCheck(const ScopedCheck&) = delete;
  ScopedCheck& operator=(const ScopedCheck&) = delete;
};

// Prints what is left of a live check's last line, ended with a newline.
void flush_live_output(CheckContext& context);

}  // namespace harness::detail
