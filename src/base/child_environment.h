#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The environment a program hands its children: its own, with some variables set.
namespace base {

// A variable set for a child: its name and its value, as UTF-8.
using EnvironmentSetting = std::pair<std::string, std::string>;

// This process's environment as NAME=value entries (on Windows UTF-8, an unpaired surrogate in
// its three-byte form: a child given them gets every unit back), in the system's order.
std::vector<std::string> own_environment();

// Whether the NAME=value entry sets the variable name: by the same bytes on POSIX systems, in any
// letter case on Windows, whose names ignore it. A drive entry of Windows ("=C:=C:\dir") is named
// by its leading "=C:".
bool names_variable(std::string_view entry, std::string_view name);

// `entries` with each setting applied: a setting replaces the entry of its name where it stands, a
// later setting an earlier one, and a name not there yet comes last.
std::vector<std::string> with_settings(std::vector<std::string> entries,
                                       const std::vector<EnvironmentSetting>& settings);

// This process's environment with each setting applied, as with_settings applies them.
std::vector<std::string> child_environment(const std::vector<EnvironmentSetting>& settings);

// Windows only: entries as CreateProcessW takes them with CREATE_UNICODE_ENVIRONMENT, sorted by
// upper-case name as Windows keeps a block (names that differ in case alone keep their order),
// each ended by a NUL and the whole by another.
std::wstring environment_block(const std::vector<std::string>& entries);

}  // namespace base
