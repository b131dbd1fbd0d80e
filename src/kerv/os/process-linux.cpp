#include "kerv/os/process.h"

namespace kerv {

// The kernel's own link, so the answer holds however kerv was started.
std::filesystem::path own_executable_file() { return "/proc/self/exe"; }

}  // namespace kerv
