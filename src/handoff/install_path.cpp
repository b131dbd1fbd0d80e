#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "handoff/handoff.h"

namespace handoff {
namespace {

constexpr std::string_view PLUGINS_KEY = "plugins";
constexpr std::string_view PLUGIN_ID = "qel@mirvox";
constexpr std::string_view INSTALL_PATH_KEY = "installPath";

// The member `key` of `value`, or null when `value` is not an object or has no such member.
const Json* member(const Json& value, std::string_view key) noexcept {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const Json& manifest) noexcept {
  const Json* plugins = member(manifest, PLUGINS_KEY);
  if (plugins == nullptr) return std::nullopt;
  const Json* records = member(*plugins, PLUGIN_ID);
  if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
  // Only the first record counts, whatever the later ones hold.
  const Json* install_path = member(records->front(), INSTALL_PATH_KEY);
  if (install_path == nullptr || !install_path->is_string()) return std::nullopt;
  return std::string_view(install_path->get_ref<const std::string&>());
}

}  // namespace handoff
