#include "kerv/os/arrival_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "kerv/os/file_io.h"

namespace kerv {
namespace {

using namespace std::chrono_literals;
using base::testing::ScratchDir;
using base::testing::wait_ready;

// Waits for the watch and takes what arrived, for at most a few seconds.
std::vector<std::string> arrived(ArrivalWatch& watch) {
  std::vector<std::string> names;
  for (int round = 0; round < 50 && names.empty(); ++round) {
    if (!wait_ready(watch.handle(), 100ms)) continue;
    auto arrivals = watch.take();
    EXPECT_FALSE(arrivals.gone);
    EXPECT_FALSE(arrivals.overflowed);
    names = std::move(arrivals.names);
  }
  return names;
}

TEST(ArrivalWatchTest, AFilePlacedInTheDirectoryIsReportedByName) {
  ScratchDir scratch;
  std::error_code error;
  const UniqueNative dir = open_directory(scratch.path(), error);
  ASSERT_TRUE(dir) << error.message();
  auto watch = ArrivalWatch::open(dir.get(), error);
  ASSERT_TRUE(watch.has_value()) << error.message();
  // Nothing yet: the watch waits.
  EXPECT_FALSE(wait_ready(watch->handle(), 0ms));

  ASSERT_FALSE(replace_file_at(dir.get(), "first", "hello"));
  const auto names = arrived(*watch);
  EXPECT_NE(std::find(names.begin(), names.end(), "first"), names.end()) << names.size();

  // The next arrival is told too, through the watch moved elsewhere: the read was started again.
  ArrivalWatch moved = std::move(*watch);
  ASSERT_FALSE(replace_file_at(dir.get(), "second", "again"));
  const auto more = arrived(moved);
  EXPECT_NE(std::find(more.begin(), more.end(), "second"), more.end()) << more.size();
}

}  // namespace
}  // namespace kerv
