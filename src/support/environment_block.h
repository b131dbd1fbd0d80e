#pragma once

#include <string>
#include <utility>
#include <vector>

// Included by Windows code only.
namespace support::detail {

// This process's environment entries ("NAME=value") with `settings` (UTF-8) applied: a setting
// replaces the inherited entry of its name in any letter case, a later setting an earlier one;
// sorted as Windows keeps an environment block (by upper-case name, code unit by code unit).
std::vector<std::wstring> environment_entries(
    const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace support::detail
