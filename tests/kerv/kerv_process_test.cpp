// kerv as a process on every platform: its version, and a path from outside holding a NUL.
#include <string>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

using nlohmann::json;

TEST(KervProcessTest, VersionIsTheProjectVersion) {
  auto home = support::setup_home(std::nullopt);
  const auto outcome = run(std::move(kerv(home.path()).arg("--version")));
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, std::string{"kerv "} + KERV_VERSION + "\n");
}

TEST(KervProcessTest, InstallPathWithANulForwardsNowhere) {
  // Cut at the NUL, the text names the stand-in itself: a run that passed the text on to the
  // system would forward to it.
  const std::string install_path = json(RECORDING_KERV.string() + std::string(1, '\0')).dump();
  RecordedHandoff relay;
  support::write_file_or_fail(
      relay.manifest(),
      R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":)" + install_path + "}]}}");
  const auto list = run(std::move(relay.command().arg("list")));
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_FALSE(contains(list.err, "HANDOFF")) << list.err;
  const auto poll = run(std::move(
      relay.command().args({"poll", "nul-test", "listen", "--once", "--pulse-interval", "0.1"})));
  EXPECT_EQ(poll.code, 0) << poll.err;
  EXPECT_FALSE(contains(poll.err, "HANDOFF")) << poll.err;
  EXPECT_FALSE(std::filesystem::exists(relay.records));
}

}  // namespace
}  // namespace kerv_e2e
