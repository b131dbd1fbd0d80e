#include <unistd.h>

#include <string>

#include "harness/host.h"

namespace harness::detail {

std::string host_name() {
  char name[256] = {};
  // A name that does not fit may come back without its terminator: the last byte stays zero.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace harness::detail
