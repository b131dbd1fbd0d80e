// A stand-in for kerv that meets the handoff contract for exactly what handoff_checks observes, and
// commits the one fault that KERV_FAULT names instead (faults.def lists them).

#include <exception>
#include <string>
#include <vector>

#include "base/own_program.h"
#include "faulty_kerv/faults.h"
#include "faulty_kerv/tool.h"
#include "kerv/os/process.h"

namespace {

// A KERV_FAULT that names no fault: every check that runs the double fails the same way.
constexpr int UNKNOWN_FAULT_EXIT_CODE = 125;

int run_faulty_kerv(int argc, char** argv) {
  const std::vector<std::string> args = base::program_arguments(argc, argv);
  if (!args.empty() && args.front() == faulty_kerv::FOLLOWER) {
    return faulty_kerv::run_follower(args);
  }
  faulty_kerv::Fault fault = faulty_kerv::Fault::none;
  if (const std::string requested = kerv::environment_variable("KERV_FAULT"); !requested.empty()) {
    const auto named = faulty_kerv::fault_named(requested);
    if (!named) {
      faulty_kerv::say_error("unknown KERV_FAULT " + requested);
      return UNKNOWN_FAULT_EXIT_CODE;
    }
    fault = *named;
  }
  return faulty_kerv::run_tool(fault, args);
}

}  // namespace

// As kerv.exe does: an error no command handles is said on stderr, never a crash.
int main(int argc, char** argv) {
  try {
    return run_faulty_kerv(argc, argv);
  } catch (const std::exception& error) {
    faulty_kerv::say_error(std::string("kerv: ") + error.what());
    return 1;
  }
}
