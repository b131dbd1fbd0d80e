/*
 * Builds a child's environment as a list, first keeping the inherited entries that no setting
 * names, then appending the settings.
 */
#include "kerv/child_process.h"

#include <algorithm>

namespace kerv {

std::vector<std::string> environment_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings) {
  std::vector<std::string> result;
  for (auto& variable : detail::inherited_environment()) {
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const auto& setting) {
      return detail::names_variable(variable, setting.first);
    });
    if (!replaced) result.push_back(std::move(variable));
  }
  // Settings are not compared with each other, so a name given twice yields two entries.
  for (const auto& [name, value] : settings) {
    result.push_back(std::string{name} + "=" + std::string{value});
  }
  return result;
}

}  // namespace kerv
