#include "checks/manifests.h"

#include "support/fixtures.h"

namespace checks {

void write_manifest(const std::filesystem::path& home, std::string_view text) {
  support::write_file_or_fail(support::manifest_file(home), text);
}

}  // namespace checks
