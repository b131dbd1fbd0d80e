#pragma once

#include <string>

// What the tests of finding the pending copy arrange, on every platform.
namespace kerv::testing {

// A manifest whose qel@mirvox record names install_path, pasted in as JSON string content (so a
// test can write escapes such as \u0000 into it).
inline std::string manifest_for(const std::string& install_path) {
  return R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":")" + install_path +
         R"(","version":"test-bin-b","scope":"user"}]}})";
}

}  // namespace kerv::testing
