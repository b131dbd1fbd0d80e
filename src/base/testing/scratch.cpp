/*
 * Gives tests a directory of their own and simple file helpers. The constructor claims a randomly
 * named directory and keeps its path, which names() lists and the destructor deletes. The text
 * helpers take any path.
 */
#include "base/testing/scratch.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "base/file_text.h"
#include "base/path_text.h"

namespace base::testing {

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
  std::random_device random;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = parent / ("test-" + std::to_string(random()));
    // Made here and private to the user, or another name is tried.
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path_ = std::move(candidate);
      return;
    }
    // create_directory returns false without an error when a directory of that name exists, so
    // only a real failure ends the loop early.
    if (error) break;
  }
  // error is clear here when all 100 names were taken: file_exists then stands in for it.
  throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                          "cannot make a scratch directory under " + path_text(parent));
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so a failed removal is dropped and may leave files behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(path_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& file) {
  return base::read_text(file).value_or(std::string());
}

std::size_t entry_count(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

}  // namespace base::testing
