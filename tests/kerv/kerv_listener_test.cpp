// Listening, sending and delivering, the duplicate guard, and what a poll leaves behind.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interference.h"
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

// The ids of the delivery lines in a poll's output, in their order.
std::vector<std::string> delivered_ids(const std::string& out) {
  std::vector<std::string> ids;
  for (const auto& line : lines_of(out)) {
    const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object() && parsed.contains("id")) ids.push_back(parsed["id"].get<std::string>());
  }
  return ids;
}

// Senders at work all at once, against a poll that waits for them and against polls that come and
// go (one --once poll after another): every message that send accepted is delivered once, in the
// order of the names.
TEST(KervListenerTest, ConcurrentSendersLoseNothing) {
  constexpr int SENDERS = 4;
  constexpr int EACH = 20;
  for (const bool waiting_poll : {true, false}) {
    SCOPED_TRACE(waiting_poll ? "a waiting poll" : "one --once poll after another");
    auto home = support::setup_home(std::nullopt);
    register_listener(home.path(), "busy-test");
    const auto dir = listener_dir(home.path(), "busy-test");
    std::unique_ptr<BackgroundRun> poll;
    if (waiting_poll) {
      // It outlives all the sending, however slowly the sends start (under Wine, a sanitizer).
      poll = std::make_unique<BackgroundRun>(
          std::move(kerv(home.path())
                        .args({"poll", "busy-test", "listen", "--pulse-interval", "600"})
                        .timeout(SENDERS * EACH * 2s)));
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));
    }

    // The senders' threads only record; the test judges on its own thread.
    std::mutex sent_mutex;
    std::vector<std::string> sent;
    std::vector<std::string> refused;
    std::atomic<int> senders_left{SENDERS};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < SENDERS; ++sender) {
      senders.emplace_back([&, sender] {
        for (int i = 0; i < EACH; ++i) {
          const auto send = [&] {
            return kerv(home.path())
                .args({"send", "busy-test", std::to_string(sender) + "/" + std::to_string(i)})
                .output();
          };
          // A send without a result (its start failed) is tried again: under load, Wine's process
          // start now and then fails ("Internal error") before kerv runs, and this test is about
          // what kerv does. Every send kerv itself ran is judged as it went.
          auto output = send();
          for (int retry = 0; !output && retry < 2; ++retry) output = send();
          const std::lock_guard lock(sent_mutex);
          if (!output) {
            refused.push_back("cannot run kerv: " + output.error.message());
          } else if (output.result->code != 0) {
            refused.push_back(output.result->stderr_bytes);
          } else {
            sent.push_back(
                output.result->stdout_bytes.substr(0, output.result->stdout_bytes.find('\n')));
          }
        }
        --senders_left;
      });
    }
    std::string out;
    std::string said;  // by the waiting poll
    if (!waiting_poll) {
      // Until the senders are done and one poll finds nothing more.
      for (bool more = true; more;) {
        const bool last_round = senders_left == 0;
        const auto polled = run(std::move(
            kerv(home.path())
                .args({"poll", "busy-test", "listen", "--once", "--pulse-interval", "0.2"})));
        EXPECT_EQ(polled.code, 0) << polled.err;
        out += polled.out;
        more = !last_round || !polled.out.empty();
        if (polled.code != 0) break;
      }
    }
    for (auto& sender : senders) sender.join();
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(refused.empty()) << refused.size() << " sends failed, the first: " << refused[0];
    EXPECT_FALSE(sent.empty());
    if (waiting_poll) {
      // Delivery of the last name moves the cursor there, past everything it skipped.
      EXPECT_TRUE(
          eventually([&] { return !sent.empty() && read_text(dir / "cursor") == sent.back(); }));
      end_process_now(recorded_pid(dir / "info.json"));
      const auto ended = poll->finish();
      out = ended.out;
      said = ended.err;
    }
    const auto delivered = delivered_ids(out);
    EXPECT_EQ(delivered.size(), sent.size())
        << "delivered " << delivered.size() << " of " << sent.size() << "\n"
        << said;
    EXPECT_EQ(delivered, sent);
  }
}

// A message that the poll cannot read for a while (another program holds it without sharing, or
// the poll has no descriptor left) is delivered once it can be, in its place: the cursor stays
// before it and the messages after it wait. A --once poll waits for it too; one whose pulse comes
// first ends with 1 and says why, and the next poll delivers it.
TEST(KervListenerTest, AMessageThatCannotBeReadYetIsDeliveredInItsPlace) {
  const struct {
    const char* label;
    const char* pulse;
    bool pulse_passes;  // while the message cannot be read
  } rows[] = {{"released while the poll waits", "600", false},
              {"held past the poll's pulse", "2", true}};
  // Named before anything send gives.
  const std::string held_id = "00000000000000000001-0000000001-000001.msg";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    register_listener(home.path(), "held-test");
    const auto dir = listener_dir(home.path(), "held-test");
    BackgroundRun poll(std::move(
        kerv(home.path())
            .args({"poll", "held-test", "listen", "--once", "--pulse-interval", row.pulse})));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));
    std::this_thread::sleep_for(100ms);  // past its first look at the inbox

    std::string after_id;
    {
      UnreadableMessage held(recorded_pid(dir / "info.json"), dir / "inbox" / held_id, "held");
      const auto sent = run(std::move(kerv(home.path()).args({"send", "held-test", "after"})));
      ASSERT_EQ(sent.code, 0) << sent.err;
      after_id = lines_of(sent.out).at(0);
      std::this_thread::sleep_for(4s);
      EXPECT_FALSE(std::filesystem::exists(dir / "cursor")) << read_text(dir / "cursor");
      EXPECT_NE(std::filesystem::exists(dir / "ready"), row.pulse_passes);
    }
    const std::string both = R"({"id":")" + held_id + R"(","body":"held"})" + "\n" + R"({"id":")" +
                             after_id + R"(","body":"after"})" + "\n";
    const auto outcome = poll.finish();
    EXPECT_TRUE(contains(outcome.err, "cannot read message")) << outcome.err;
    EXPECT_FALSE(contains(outcome.err, "skipped")) << outcome.err;
    if (row.pulse_passes) {
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(contains(outcome.err, "delivered nothing: cannot read message")) << outcome.err;
      const auto next = run(
          std::move(kerv(home.path())
                        .args({"poll", "held-test", "listen", "--once", "--pulse-interval", "5"})));
      EXPECT_EQ(next.code, 0) << next.err;
      EXPECT_EQ(next.out, both);
    } else {
      EXPECT_EQ(outcome.code, 0) << outcome.err;
      EXPECT_EQ(outcome.out, both);
    }
    EXPECT_EQ(read_text(dir / "cursor"), after_id);
  }
}

}  // namespace
}  // namespace kerv_e2e
