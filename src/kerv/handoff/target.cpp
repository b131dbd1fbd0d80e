#include "kerv/handoff/target.h"

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"
#include "kerv/os/file_io.h"
#include "kerv/os/process.h"

namespace kerv {

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / ".revuzar" / "plugins" / "installed_plugins.json";
}

std::optional<std::string> install_path_from_manifest(std::string_view text) {
  // However deep it nests: the reader keeps no stack frame per level, and MAX_MANIFEST_BYTES
  // bounds what any shape of the text costs.
  const handoff::Json manifest = handoff::parse_manifest(text);
  if (manifest.is_discarded()) return std::nullopt;
  const auto install_path = handoff::extract_install_path(manifest);
  if (!install_path) return std::nullopt;
  return std::string{*install_path};
}

std::optional<std::filesystem::path> find_pending_handoff(
    const std::filesystem::path& home, const std::filesystem::path& running_exe) {
  if (home.empty()) return std::nullopt;
  const auto text = read_regular_file(manifest_path(home), MAX_MANIFEST_BYTES);
  if (!text) return std::nullopt;
  const auto install_text = install_path_from_manifest(*text);
  if (!install_text) return std::nullopt;
  const auto install_path = base::path_from_text(*install_text);
  // A relative install path would make the target depend on the current directory. Judged by the
  // system's own rules: the C++ library takes some absolute forms of Windows for relative ones.
  if (!install_path || !handoff::is_absolute_path(*install_text, handoff::NATIVE_PATH_SYNTAX)) {
    return std::nullopt;
  }

  const std::filesystem::path target = *install_path / "kerv.exe";
  if (!is_runnable_file(target)) return std::nullopt;
  if (handoff::is_same_file(target, running_exe)) return std::nullopt;
  return target;
}

}  // namespace kerv
