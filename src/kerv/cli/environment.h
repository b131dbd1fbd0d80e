#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kerv/handoff/decision.h"

namespace kerv {

// What kerv takes from its environment, read once at the entry.
struct KervEnvironment {
  std::filesystem::path home;      // HOME: where the plugin host keeps its manifest
  std::filesystem::path qel_home;  // QEL_HOME, else {home}/.qel; empty when neither is known
  HandoffFlags handoff;            // KERV_HANDOFF_CHILD, KERV_UNDER_WRAPPER, QEL_TRAMPOLINE_GUARD
  std::optional<std::string> kerv_id;  // KERV_ID
  std::string session_id;              // KERV_SESSION_ID, else "default"
  std::filesystem::path running_exe;   // this process's own executable

  static KervEnvironment from_process();
};

}  // namespace kerv
