/*
 * Lays the settings over a copy of this process's own entries, one at a time and in the order
 * given, leaving the matching of names to names_variable.
 */
#include "base/child_environment.h"

#include <algorithm>

namespace base {

std::vector<std::string> child_environment(const std::vector<EnvironmentSetting>& settings) {
  std::vector<std::string> entries = own_environment();
  for (const auto& [name, value] : settings) {
    std::string entry = name + '=' + value;
    const auto set_here = [&name](const std::string& existing) {
      return names_variable(existing, name);
    };
    // Settings already applied are searched too, so a repeated name replaces its earlier value
    // instead of adding a second entry.
    if (auto found = std::find_if(entries.begin(), entries.end(), set_here);
        found != entries.end()) {
      *found = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace base
