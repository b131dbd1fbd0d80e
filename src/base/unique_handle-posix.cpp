/*
 * Closes the descriptors that UniqueFd owns; reset() passes only valid ones.
 */
#include <unistd.h>

#include "base/unique_handle.h"

namespace base {

void FdTraits::close(Value fd) noexcept { ::close(fd); }

}  // namespace base
