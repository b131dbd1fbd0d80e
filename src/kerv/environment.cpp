/*
 * Builds a KervEnvironment from the process's variables, so that later code can read plain fields
 * instead of calling getenv. Unset and empty variables are treated alike, and the fallbacks are
 * filled in here.
 */
#include "kerv/environment.h"

#include <cstdlib>
#include <string_view>

namespace kerv {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

// Exactly "1" turns a switch on; "true" or "yes" leaves it off.
bool is_on(const char* name) { return variable(name) == "1"; }

// A path variable, or the empty path (unknown) when unset or unusable.
std::filesystem::path path_variable(const char* name) {
  return path_from_text(variable(name)).value_or(std::filesystem::path{});
}

}  // namespace

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path{text};
}

KervEnvironment KervEnvironment::from_process() {
  KervEnvironment environment;
  environment.home = path_variable("HOME");
  environment.qel_home = path_variable("QEL_HOME");
  // HOME must be read first: with /home/u and no QEL_HOME this gives /home/u/.qel. Without either
  // the path stays empty, which refuse_listener_argument reports.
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
