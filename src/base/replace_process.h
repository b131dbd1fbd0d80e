#pragma once

#include <string_view>

// How a program hands its run over to another program on this system.
namespace base {

// The word that a failed handover is told by: "exec" where the system replaces a process (POSIX),
// "spawn" where it cannot and a child that is waited for stands in (Windows).
extern const std::string_view REPLACE_PROCESS_VERB;

}  // namespace base
