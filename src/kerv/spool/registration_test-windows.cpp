#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "kerv/spool/registration.h"
#include "kerv/spool/test_util.h"

// Registration with what only Windows has: its own links and junctions in the inbox that setup
// empties. The rest is in registration_test.cpp.
namespace kerv {
namespace {

using base::testing::LinkKind;

// Setup removes a link or junction in the inbox itself, as on POSIX systems, and nothing it leads
// to. Wine makes no links of its own and follows the host's whatever it is asked (removing or
// renaming one there acts on what it leads to): those stay, named (kerv_process_test-windows).
TEST(RegistrationWindowsTest, SetupRemovesTheSystemsLinksThemselves) {
  testing::Home home;
  ASSERT_TRUE(home.acquire().has_value());
  base::testing::ScratchDir outside;
  std::filesystem::create_directories(outside.path() / "sub");
  base::testing::write_text(outside.path() / "sub" / "kept", "x");
  base::testing::write_text(outside.path() / "file", "y");
  for (const auto& [kind, name, target] :
       {std::tuple{LinkKind::junction, "junction", outside.path() / "sub"},
        std::tuple{LinkKind::directory_link, "link_to_dir", outside.path() / "sub"},
        std::tuple{LinkKind::file_link, "link_to_file", outside.path() / "file"}}) {
    if (const auto reason = base::testing::make_system_link(kind, home.paths.inbox / name, target);
        !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
  const auto setup = home.acquire(/*setup=*/true);
  ASSERT_TRUE(setup.has_value());
  for (const auto& left : setup->not_removed()) ADD_FAILURE() << left.message();
  EXPECT_TRUE(std::filesystem::is_empty(home.paths.inbox));
  EXPECT_EQ(base::testing::read_text(outside.path() / "sub" / "kept"), "x");
  EXPECT_EQ(base::testing::read_text(outside.path() / "file"), "y");
}

}  // namespace
}  // namespace kerv
