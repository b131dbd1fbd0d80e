#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "contract/forwarded_run.h"

// The forwarding family's cases, for the family and for the rows that prove it.
namespace contract {

// What a forwarding case's home holds besides the manifest that names the copy.
enum class Holds {
  nothing,
  listener,                       // one registered listener, which `list` shows
  listener_under_other_qel_home,  // one, under a QEL_HOME that the run sets elsewhere in the home
};

// A run of the kerv under check forwarded to the copy that its home's manifest names, against the
// copy run directly with the guard.
struct ForwardingCase {
  std::string name;
  ToolRun run{};
  Holds holds = Holds::nothing;
  std::source_location where = std::source_location::current();
};

// The listener of a case that holds one, and the QEL_HOME of Holds::listener_under_other_qel_home
// (below the home, with forward slashes).
inline constexpr std::string_view LISTENER_NAME = "forwarded-listener";
inline constexpr std::string_view OTHER_QEL_HOME = "/elsewhere/.qel";

// An id longer than a pipe's buffer holds (90000 bytes), as long as Windows lets a variable be:
// 30000 letters, each three bytes in UTF-8 and one unit in UTF-16.
std::string long_id();

// Every case, in the family's order.
const std::vector<ForwardingCase>& forwarding_cases();

// The case of that name ("contract::forwarding::NAME"); a logic_error when there is none.
const ForwardingCase& forwarding_case(std::string_view name);

// The run of a case as its message shows it, its home named <home>: its own settings, and for a
// case of Holds::listener_under_other_qel_home the QEL_HOME it sets.
ToolRun shown_run(const ForwardingCase& c);

// What a case made, as its message begins: the run, in a home whose manifest names the copy.
std::string forwarding_built(const ToolRun& run);

}  // namespace contract
