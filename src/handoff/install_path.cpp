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
// How deep a manifest's document keeps its values: the install path stands at depth 4.
constexpr int KEPT_DEPTH = 8;

// The member `key` of `value`, or null when `value` is not an object or has no such member. The
// typed pointers below neither throw nor allocate, as a noexcept reader of outside input must not.
const Json* member(const Json& value, std::string_view key) noexcept {
  const auto* object = value.get_ptr<const Json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

}  // namespace

Json parse_manifest(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  // The rule reads the document, plugins, the records, the first record and its install path.
  const Json::parser_callback_t within_the_rule = [](int depth, Json::parse_event_t, const Json&) {
    return depth <= KEPT_DEPTH;
  };
  return Json::parse(text, within_the_rule, /*allow_exceptions=*/false);
}

std::optional<std::string_view> extract_install_path(const Json& manifest) noexcept {
  const Json* plugins = member(manifest, PLUGINS_KEY);
  if (plugins == nullptr) return std::nullopt;
  const Json* records = member(*plugins, PLUGIN_ID);
  const auto* record_list = records == nullptr ? nullptr : records->get_ptr<const Json::array_t*>();
  if (record_list == nullptr || record_list->empty()) return std::nullopt;
  // Only the first record counts, whatever the later ones hold.
  const Json* install_path = member(record_list->front(), INSTALL_PATH_KEY);
  const auto* text =
      install_path == nullptr ? nullptr : install_path->get_ptr<const Json::string_t*>();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace handoff
