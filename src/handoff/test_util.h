#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "handoff/handoff.h"

// Shared by the tests of is_same_file on each system.
namespace handoff::testing {

struct SameFileRow {
  std::string label;
  std::filesystem::path a;
  std::filesystem::path b;
  bool expected;
};

// Each row's answer, asked both ways round.
inline void expect_rows(const std::vector<SameFileRow>& rows) {
  for (const SameFileRow& row : rows) {
    SCOPED_TRACE(row.label + ": " + row.a.string() + " vs " + row.b.string());
    EXPECT_EQ(is_same_file(row.a, row.b), row.expected);
    EXPECT_EQ(is_same_file(row.b, row.a), row.expected);
  }
}

}  // namespace handoff::testing
