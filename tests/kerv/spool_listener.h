#pragma once

#include <filesystem>
#include <string>

#include "kerv_e2e.h"

// The listener that the spool tests register in their homes, and the runs they make of it.
namespace kerv_e2e::spool {

inline const std::string NAME = "spool-test";

// A poll that delivers what is there and returns at its first pulse; with setup, --setup too.
inline support::CliOutcome poll_once(const std::filesystem::path& home, const char* pulse = "0.05",
                                     bool setup = false) {
  auto command = kerv(home).args({"poll", NAME, "listen", "--once", "--pulse-interval", pulse});
  if (setup) command.arg("--setup");
  return run(std::move(command));
}

inline support::CliOutcome send(const std::filesystem::path& home, const std::string& text) {
  return run(std::move(kerv(home).args({"send", NAME, text})));
}

}  // namespace kerv_e2e::spool
