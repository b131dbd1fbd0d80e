#include "harness/orphans.h"

namespace harness::detail {

// Every run's job holds all that its program starts, at any depth (a job started inside it
// nests), and the job ends with the run: no process outlives its run to be adopted.
void adopt_orphans() noexcept {}

bool adopting_orphans() noexcept { return true; }

void settle_orphans(std::span<const int> /*tracked_groups*/, bool /*end*/) noexcept {}

}  // namespace harness::detail
