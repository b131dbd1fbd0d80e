#include <cstdlib>
#include <filesystem>
#include <string>

#include "handoff/canonical_path.h"

namespace handoff {

const PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::posix;

bool literal_native_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  return literal_path_equal(a.native(), b.native(), NATIVE_PATH_SYNTAX);
}

CanonicalPath::CanonicalPath(const std::filesystem::path& path) noexcept {
  const std::string& native = path.native();
  // A name with a NUL byte names no file; passing it on would resolve only the text before it.
  if (native.find('\0') != std::string::npos) return;
  text_.reset(::realpath(native.c_str(), nullptr));
}

void CanonicalPath::Release::operator()(char* text) const noexcept { std::free(text); }

}  // namespace handoff
