#include <filesystem>

#include "handoff/canonical_path.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"

namespace handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  if (literal_native_equal(a, b)) return true;
  // Both are resolved even when the first fails, so that every unsettled call costs the same.
  const CanonicalPath canonical_a(a);
  const CanonicalPath canonical_b(b);
  if (!canonical_a.resolved() || !canonical_b.resolved()) return false;
  return literal_path_equal(canonical_a.text(), canonical_b.text(), NATIVE_PATH_SYNTAX);
}

}  // namespace handoff
