#include "faulty_kerv/handoff_state.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "base/path_text.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"
#include "kerv/os/file_io.h"

namespace faulty_kerv {

namespace fs = std::filesystem;

namespace {

// Larger than any manifest the checks write; read as kerv reads one.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} << 20;

// By the same-file rule; under its fault, by the text of the two paths alone.
bool is_running_program(const fs::path& target, const fs::path& running_exe, Fault fault) {
  if (fault == Fault::same_file_by_path_text) {
    return handoff::literal_path_equal(base::path_text(target), base::path_text(running_exe),
                                       handoff::NATIVE_PATH_SYNTAX);
  }
  return handoff::is_same_file(target, running_exe);
}

}  // namespace

HandoffState read_handoff_state(const fs::path& manifest_file, const fs::path& running_exe,
                                Fault fault) {
  HandoffState state;
  const auto text = kerv::read_regular_file(manifest_file, MAX_MANIFEST_BYTES);
  if (!text) return state;
  state.manifest = Manifest::unusable;
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded()) return state;
  const auto dir = handoff::extract_install_path(document);
  if (!dir) return state;
  const auto dir_path = base::path_from_text(*dir);
  if (!dir_path) return state;
  state.install_dir = std::string(*dir);
  state.target = *dir_path / "kerv.exe";

  std::error_code error;
  const bool has_binary = fs::exists(state.target, error);
  if (!has_binary && fault != Fault::empty_install_dir_pending) {
    state.manifest = Manifest::no_binary;
  } else if (has_binary && is_running_program(state.target, running_exe, fault) &&
             fault != Fault::own_binary_pending) {
    state.manifest = Manifest::own_binary;
  } else {
    state.manifest = Manifest::pending;
  }
  return state;
}

}  // namespace faulty_kerv
