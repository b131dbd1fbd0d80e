#pragma once

#include <string>
#include <vector>

namespace base {

// The argv or envp that exec and posix_spawn take: a pointer to each string's text, then a null.
// The strings must outlive the view.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace base
