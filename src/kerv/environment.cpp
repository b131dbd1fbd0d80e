#include "kerv/environment.h"

#include <cstdlib>
#include <string_view>

namespace kerv {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

bool is_on(const char* name) { return variable(name) == "1"; }

}  // namespace

KervEnvironment KervEnvironment::from_process() {
  KervEnvironment environment;
  environment.home = variable("HOME");
  environment.qel_home = variable("QEL_HOME");
  if (environment.qel_home.empty() && !environment.home.empty()) {
    environment.qel_home = environment.home / ".qel";
  }
  environment.handoff_child = is_on("KERV_HANDOFF_CHILD");
  environment.under_wrapper = is_on("KERV_UNDER_WRAPPER");
  environment.trampoline_guard = is_on("QEL_TRAMPOLINE_GUARD");
  if (std::string id = variable("KERV_ID"); !id.empty()) environment.kerv_id = std::move(id);
  environment.session_id = variable("KERV_SESSION_ID");
  if (environment.session_id.empty()) environment.session_id = "default";
  // The kernel's own link, so the answer holds however kerv was started.
  environment.running_exe = "/proc/self/exe";
  return environment;
}

}  // namespace kerv
