#pragma once

#include <string>

// Shared by the tests of finding the pending copy.
namespace kerv::testing {

// A manifest naming install_path as the one installation of the plugin.
inline std::string manifest_for(const std::string& install_path) {
  return R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":")" + install_path +
         R"(","version":"test-bin-b","scope":"user"}]}})";
}

}  // namespace kerv::testing
