#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"

// Shared by the tests of kerv's system calls.
namespace kerv::testing {

// Directory dir opened as kerv opens QEL_HOME; a failure of the test when it cannot be.
inline UniqueNative open_dir(const std::filesystem::path& dir) {
  std::error_code error;
  UniqueNative handle = open_directory(dir, error);
  EXPECT_TRUE(handle) << error.message();
  return handle;
}

// A NewFile in dir holding body; a failure of the test when it cannot be made or written.
inline std::optional<NewFile> new_file_with(NativeHandle dir, std::string_view body,
                                            unsigned mode = 0600) {
  std::error_code error;
  auto file = NewFile::create(dir, mode, error);
  EXPECT_TRUE(file.has_value()) << error.message();
  if (file) {
    EXPECT_FALSE(write_all(file->handle(), body));
  }
  return file;
}

}  // namespace kerv::testing
