#pragma once

#include <filesystem>
#include <string>

#include "faulty_kerv/faults.h"

// What the plugin manifest in a home says about a handoff, as the faulty kerv reads it: soundly,
// or in the way that a fault of its reading says.
namespace faulty_kerv {

enum class Manifest { missing, unusable, no_binary, own_binary, pending };

struct HandoffState {
  Manifest manifest = Manifest::missing;
  std::string install_dir;       // as the manifest writes it
  std::filesystem::path target;  // install_dir/kerv.exe
};

// Reads the manifest file; `running_exe` is the file of the program that reads it, as the system
// names it.
HandoffState read_handoff_state(const std::filesystem::path& manifest_file,
                                const std::filesystem::path& running_exe, Fault fault);

}  // namespace faulty_kerv
