// What kerv does with its spool when others race it or leave things in it, on every system:
// concurrent polls, ids at the end of their range, unreadable registries, a cursor that cannot be
// saved, abandoned temporaries, pruning, and a message larger than one read.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/own_program.h"
#include "interference.h"
#include "kerv_e2e.h"
#include "spool_listener.h"

namespace kerv_e2e {
namespace {

using spool::NAME;
using spool::poll_once;
using spool::send;

TEST(KervSpoolTest, PollsStartedTogetherRegisterOnlyOnce) {
  auto home = support::setup_home(std::nullopt);
  std::vector<std::unique_ptr<BackgroundRun>> polls;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::make_unique<BackgroundRun>(std::move(
        kerv(home.path()).args({"poll", "race", "listen", "--once", "--pulse-interval", "1.5"}))));
  }
  int registered = 0;
  int duplicates = 0;
  for (auto& poll : polls) {
    const auto outcome = poll->finish();
    if (outcome.code == 0) ++registered;
    if (outcome.code == 1 && contains(outcome.err, "DUPLICATE: listener race")) ++duplicates;
  }
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(duplicates, 7);
  EXPECT_FALSE(std::filesystem::exists(listener_dir(home.path(), "race") / "ready"));
}

TEST(KervSpoolTest, IdsAtTheEndOfTheRangeDoNotStopDelivery) {
  struct Row {
    const char* label;
    std::string file;  // below the listener directory
    std::string content;
  };
  const Row rows[] = {
      {"cursor at the top", "cursor", "18446744073709551615-0000000001-000000.msg"},
      {"inbox name past the top", "inbox/99999999999999999999-0000000001-000000.msg", "old"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    ASSERT_EQ(poll_once(home.path()).code, 0);
    support::write_file_or_fail(listener_dir(home.path(), NAME) / row.file, row.content);
    if (row.file == "cursor") {
      ASSERT_EQ(send(home.path(), "first").code, 0);
    } else {
      // The planted name is delivered first; the new message comes after it.
      ASSERT_EQ(poll_once(home.path()).code, 0);
      ASSERT_EQ(send(home.path(), "first").code, 0);
    }
    const auto delivered = poll_once(home.path(), "5");
    EXPECT_EQ(delivered.code, 0);
    EXPECT_TRUE(contains(delivered.out, R"("body":"first")")) << delivered.err;
  }
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  support::write_file_or_fail(listener_dir(home.path(), NAME) / "cursor", "not an id");
  const auto refused = poll_once(home.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "holds no message id")) << refused.err;
}

TEST(KervSpoolTest, ListFailsOnAnUnreadableRegistryAndShowsUnreadableRecords) {
  auto home = support::setup_home(std::nullopt);
  support::write_file_or_fail(home.path() / ".qel", "not a directory");
  const auto broken = run(std::move(kerv(home.path()).arg("list")));
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(contains(broken.err, "cannot read the listeners")) << broken.err;
  EXPECT_FALSE(contains(broken.err, "No online listeners"));

  // The forged record names this process, which is alive on every system.
  const std::string pid = std::to_string(base::current_process_id());
  auto tampered = support::setup_home(std::nullopt);
  const auto dir = support::seed_listener(tampered.path(), "forged");
  support::write_file_or_fail(
      dir / "info.json",
      R"({"pid":)" + pid + R"(,"started":"x\nfake\tonline\tpid 1\u001b[2J\u009b"})");
  support::write_file_or_fail(support::seed_listener(tampered.path(), "garbled") / "info.json",
                              "{");
  const auto listed = run(std::move(kerv(tampered.path()).args({"list", "--all"})));
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out,
            "forged\tonline\tpid " + pid +
                "\tstarted x\\x0afake\\x09online\\x09pid 1\\x1b[2J\\xc2\\x9b\n"
                "garbled\tunreadable\tpid -\tstarted -\tinfo.json is not a JSON object\n");
  const auto records =
      nlohmann::json::parse(run(std::move(kerv(tampered.path()).args({"list", "--json"}))).out);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1].at("status"), "unreadable");
}

// A cursor that cannot be saved ends the poll after one word, instead of delivering the same
// message again and again.
TEST(KervSpoolTest, ACursorThatCannotBeSavedEndsThePollOnce) {
  // Nothing can be renamed over a directory that is not empty.
  const auto directory_in_the_way = [](const std::filesystem::path& home, const std::string& name,
                                       const std::string& body) {
    const auto dir = listener_dir(home, name);
    BackgroundRun poll(
        std::move(kerv(home).args({"poll", name, "listen", "--pulse-interval", "600"})));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));
    std::this_thread::sleep_for(200ms);  // past its first look at the inbox
    std::filesystem::create_directories(dir / "cursor" / "blocker");
    EXPECT_EQ(send(home, body).code, 0);
    return poll.finish();
  };
  std::vector<UnsavableCursor> rows = {{"a directory where the cursor goes", directory_in_the_way}};
  for (auto& row : unsavable_cursors_of_this_system()) rows.push_back(std::move(row));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    ASSERT_EQ(poll_once(home.path()).code, 0);
    const auto outcome = row.run(home.path(), NAME, "once");
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(count_of(outcome.out, R"("body":"once")"), 1U) << outcome.out;
    EXPECT_EQ(count_of(outcome.err, "cannot save cursor"), 1U) << outcome.err;
  }
}

TEST(KervSpoolTest, RegistrationRemovesAbandonedTemporaries) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto dir = listener_dir(home.path(), NAME);
  for (const char* name : {".info.json.Ab3xYz", ".cursor.q1w2e3", ".kerv-tmp-1-2-3"}) {
    support::write_file_or_fail(dir / name, "abandoned");
  }
  support::write_file_or_fail(dir / "inbox" / ".kerv-tmp-4-5-6", "abandoned");
  ASSERT_EQ(poll_once(home.path()).code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "inbox"));
}

// The message files in an inbox, in name order.
std::vector<std::string> inbox_ids(const std::filesystem::path& inbox) {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    if (entry.path().extension() == ".msg") ids.push_back(entry.path().filename().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// prune removes delivered messages only, the oldest first, and the next message is still named
// after every one ever accepted, even when the record of the last name was lost.
TEST(KervSpoolTest, PruneRemovesOnlyDeliveredMessages) {
  struct Row {
    const char* label;
    int delivered;
    int undelivered;
    const char* keep;
    std::size_t removed;
    bool lose_last_id;
  };
  const Row rows[] = {
      {"keep 0", 3, 0, "0", 3, true},
      {"keep more than delivered", 2, 0, "5", 0, false},
      {"undelivered present", 3, 2, "1", 2, false},
      {"undelivered present, keep 0", 2, 2, "0", 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    ASSERT_EQ(poll_once(home.path()).code, 0);
    const auto inbox = listener_dir(home.path(), NAME) / "inbox";
    std::vector<std::string> delivered;
    std::vector<std::string> undelivered;
    for (int i = 0; i < row.delivered + row.undelivered; ++i) {
      if (i == row.delivered) {
        ASSERT_EQ(poll_once(home.path()).code, 0);
      }
      const auto sent = send(home.path(), "m" + std::to_string(i));
      ASSERT_EQ(sent.code, 0) << sent.err;
      (i < row.delivered ? delivered : undelivered)
          .push_back(sent.out.substr(0, sent.out.find('\n')));
    }
    if (row.undelivered == 0) {
      ASSERT_EQ(poll_once(home.path()).code, 0);
    }
    if (row.lose_last_id) {
      std::filesystem::remove(listener_dir(home.path(), NAME) / "last_id");
    }

    const auto pruned = run(std::move(kerv(home.path()).args({"prune", NAME, "--keep", row.keep})));
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_TRUE(contains(pruned.out, "removed " + std::to_string(row.removed) + " delivered"))
        << pruned.out;
    // The newest delivered ones and every undelivered one stay.
    std::vector<std::string> expected(delivered.begin() + static_cast<std::ptrdiff_t>(row.removed),
                                      delivered.end());
    expected.insert(expected.end(), undelivered.begin(), undelivered.end());
    EXPECT_EQ(inbox_ids(inbox), expected);

    const auto later = send(home.path(), "later");
    ASSERT_EQ(later.code, 0) << later.err;
    const std::string last_before = undelivered.empty() ? delivered.back() : undelivered.back();
    EXPECT_GT(later.out.substr(0, later.out.find('\n')), last_before);
    // What was not delivered before is delivered now, with the new one, and nothing else.
    const auto polled = poll_once(home.path());
    ASSERT_EQ(polled.code, 0) << polled.err;
    for (const auto& id : undelivered) EXPECT_TRUE(contains(polled.out, id)) << polled.out;
    EXPECT_TRUE(contains(polled.out, R"("body":"later")")) << polled.out;
    for (const auto& id : delivered) EXPECT_FALSE(contains(polled.out, id)) << polled.out;
  }
}

TEST(KervSpoolTest, PruneRefusesBadAndUnknownNames) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto invalid = run(std::move(kerv(home.path()).args({"prune", "../x", "--keep", "0"})));
  EXPECT_EQ(invalid.code, 64);
  EXPECT_TRUE(contains(invalid.err, "invalid listener name")) << invalid.err;
  const auto unknown = run(std::move(kerv(home.path()).args({"prune", "nobody", "--keep", "0"})));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(contains(unknown.err, "no listener nobody")) << unknown.err;
  EXPECT_FALSE(std::filesystem::exists(listener_dir(home.path(), "nobody")));
  const auto no_keep = run(std::move(kerv(home.path()).args({"prune", NAME})));
  EXPECT_EQ(no_keep.code, 64);
}

// A message is read to its end however many reads that takes: one larger than any single read
// (the reads take 64 KiB at most) is delivered whole, every byte in its place.
TEST(KervSpoolTest, AMessageLargerThanOneReadIsDeliveredWhole) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  // No two neighbouring stretches alike, so that a part lost, repeated or moved shows.
  constexpr std::string_view ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string body(100'000, ' ');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = ALPHABET[(i * 7 + i / ALPHABET.size()) % ALPHABET.size()];
  }
  // Written as a sender would leave it: a message file holds its body as it is.
  const std::string id = "00000000000000000001-0000000001-000001.msg";
  support::write_file_or_fail(listener_dir(home.path(), NAME) / "inbox" / id, body);

  const auto delivered = poll_once(home.path());
  ASSERT_EQ(delivered.code, 0) << delivered.err;
  const auto line = nlohmann::json::parse(delivered.out.substr(0, delivered.out.find('\n')),
                                          nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(line.is_object()) << delivered.out.substr(0, 200);
  EXPECT_EQ(line.value("id", ""), id);
  const std::string got = line.value("body", "");
  EXPECT_EQ(got.size(), body.size());
  const auto mismatch = std::mismatch(got.begin(), got.end(), body.begin(), body.end());
  EXPECT_TRUE(got == body) << "first difference at byte " << (mismatch.first - got.begin());
}

}  // namespace
}  // namespace kerv_e2e
