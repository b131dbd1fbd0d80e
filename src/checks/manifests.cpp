#include "checks/manifests.h"

#include "support/fixtures.h"

namespace checks {

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / ".revuzar" / "plugins" / "installed_plugins.json";
}

void write_manifest(const std::filesystem::path& home, std::string_view text) {
  support::write_file_or_fail(manifest_path(home), text);
}

}  // namespace checks
