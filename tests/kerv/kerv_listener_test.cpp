// Listening, sending and delivering, the duplicate guard, and what a poll leaves behind.
#include <string>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

// Registers `name` by a poll that returns at its first pulse.
void register_listener(const std::filesystem::path& home, const std::string& name) {
  const auto outcome = run(
      std::move(kerv(home).args({"poll", name, "listen", "--once", "--pulse-interval", "0.1"})));
  ASSERT_EQ(outcome.code, 0) << outcome.err;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(KervListenerTest, BadNamesAreRefusedWithNothingWritten) {
  const std::vector<std::string> names = {"",    ".hidden",           "..", "a/b", "../escape",
                                          "a b", std::string(65, 'n')};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto home = support::setup_home(std::nullopt);
    const auto poll = run(std::move(
        kerv(home.path()).args({"poll", name, "listen", "--once", "--pulse-interval", "0.1"})));
    const auto as_child = run(std::move(
        kerv(home.path()).args({"poll", name, "listen", "--once"}).env("KERV_HANDOFF_CHILD", "1")));
    const auto send = run(std::move(kerv(home.path()).args({"send", name, "hi"})));
    EXPECT_EQ(poll.code, 64);
    EXPECT_EQ(as_child.code, 64);
    EXPECT_EQ(send.code, 64);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".qel"));
  }
}

TEST(KervListenerTest, UsageErrorsExitWith64) {
  auto home = support::setup_home(std::nullopt);
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"frobnicate"},
      {"list", "--bogus"},
      {"poll", "usage-test", "speak"},
      {"poll", "usage-test", "listen", "--pulse-interval", "0"},
      {"poll", "usage-test", "listen", "--pulse-interval", "nan"},
      {"poll", "usage-test", "listen", "--pulse-interval", "soon"},
  };
  for (const auto& args : command_lines) {
    auto command = kerv(home.path());
    std::string label;
    for (const auto& arg : args) {
      command.arg(arg);
      label += arg + " ";
    }
    SCOPED_TRACE(label);
    EXPECT_EQ(run(std::move(command)).code, 64);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".qel"));
}

TEST(KervListenerTest, SendThenPollDeliversOnceAndKeepsTheMessages) {
  auto home = support::setup_home(std::nullopt);
  register_listener(home.path(), "mail-test");
  const auto unknown = run(std::move(kerv(home.path()).args({"send", "nobody", "hi"})));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(contains(unknown.err, "no listener nobody")) << unknown.err;

  const auto first =
      run(std::move(kerv(home.path()).args({"send", "mail-test", "hello", "there"})));
  const auto second =
      run(std::move(kerv(home.path()).args({"send", "mail-test", "say \"hi\"\n\xff"})));
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(second.code, 0) << second.err;
  const std::string first_id = lines_of(first.out).at(0);
  const std::string second_id = lines_of(second.out).at(0);

  // A pulse interval far beyond the run limit: only an immediate delivery ends this run in time.
  const auto delivered = run(
      std::move(kerv(home.path())
                    .args({"poll", "mail-test", "listen", "--once", "--pulse-interval", "600"})));
  EXPECT_EQ(delivered.code, 0) << delivered.err;
  EXPECT_EQ(lines_of(delivered.out),
            (std::vector<std::string>{R"({"id":")" + first_id + R"(","body":"hello there"})",
                                      R"({"id":")" + second_id +
                                          R"(","body":"say \"hi\"\n)"
                                          "\xef\xbf\xbd"
                                          R"("})"}));

  const auto again = run(std::move(
      kerv(home.path())
          .args({"poll", "mail-test", "listen", "--once", "--psyche", "--pulse-interval", "0.2"})));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "PULSE_TRIGGER\n");

  const auto inbox = listener_dir(home.path(), "mail-test") / "inbox";
  EXPECT_TRUE(std::filesystem::exists(inbox / first_id));
  EXPECT_TRUE(std::filesystem::exists(inbox / second_id));
}

TEST(KervListenerTest, WaitingPollDeliversAMessageAsItArrives) {
  auto home = support::setup_home(std::nullopt);
  register_listener(home.path(), "wait-test");
  const auto ready = listener_dir(home.path(), "wait-test") / "ready";
  BackgroundRun poll(
      std::move(kerv(home.path())
                    .args({"poll", "wait-test", "listen", "--once", "--pulse-interval", "600"})));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  // Give the poll time to finish its first look and wait; delivery must not depend on it.
  std::this_thread::sleep_for(100ms);

  const auto sent = run(std::move(kerv(home.path()).args({"send", "wait-test", "ping"})));
  ASSERT_EQ(sent.code, 0) << sent.err;
  const auto outcome = poll.finish();
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, R"({"id":")" + lines_of(sent.out).at(0) +
                             R"(","body":"ping"})"
                             "\n");
  EXPECT_FALSE(std::filesystem::exists(ready));
}

}  // namespace
}  // namespace kerv_e2e
