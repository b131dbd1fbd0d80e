#include "kerv/cli/environment.h"

#include "base/path_text.h"
#include "kerv/os/process.h"

namespace kerv {

namespace {

// Only the exact text 1 turns a flag on; "true" or "yes" leaves it off.
bool is_on(const char* name) { return environment_variable(name) == "1"; }

// A path variable, or the empty path (unknown) when unset or unusable.
std::filesystem::path path_variable(const char* name) {
  return base::path_from_text(environment_variable(name)).value_or(std::filesystem::path{});
}

}  // namespace

KervEnvironment KervEnvironment::from_process() {
  KervEnvironment environment;
  environment.home = path_variable("HOME");
  environment.qel_home = path_variable("QEL_HOME");
  if (environment.qel_home.empty() && !environment.home.empty()) {
    environment.qel_home = environment.home / ".qel";
  }
  environment.handoff.handoff_child = is_on("KERV_HANDOFF_CHILD");
  environment.handoff.under_wrapper = is_on("KERV_UNDER_WRAPPER");
  environment.handoff.trampoline_guard = is_on("QEL_TRAMPOLINE_GUARD");
  if (std::string id = environment_variable("KERV_ID"); !id.empty()) {
    environment.kerv_id = std::move(id);
  }
  environment.session_id = environment_variable("KERV_SESSION_ID");
  if (environment.session_id.empty()) environment.session_id = "default";
  environment.running_exe = own_executable_file();
  return environment;
}

}  // namespace kerv
