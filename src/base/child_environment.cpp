/*
 * Lays settings over a list of NAME=value entries one by one, leaving it to the platform's
 * names_variable to decide which names are equal.
 */
#include "base/child_environment.h"

#include <algorithm>

namespace base {

std::vector<std::string> with_settings(std::vector<std::string> entries,
                                       const std::vector<EnvironmentSetting>& settings) {
  for (const auto& [name, value] : settings) {
    std::string entry = name + '=' + value;
    const auto set_here = [&name](const std::string& existing) {
      return names_variable(existing, name);
    };
    // The search runs afresh for each setting, so a later one also finds an entry that an earlier
    // one appended.
    if (auto found = std::find_if(entries.begin(), entries.end(), set_here);
        found != entries.end()) {
      *found = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::vector<std::string> child_environment(const std::vector<EnvironmentSetting>& settings) {
  return with_settings(own_environment(), settings);
}

}  // namespace base
