// Forwarding and relaying to a newer copy, shown by a recording stand-in as that copy, and the
// manifests that must never lead anywhere.
#include <string>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

using nlohmann::json;

TEST(KervHandoffTest, GuardKeepsTheRunHere) {
  RecordedHandoff handoff;
  const auto outcome = run(std::move(
      handoff.command().arg("whoami").env("QEL_TRAMPOLINE_GUARD", "1").env("KERV_ID", "me")));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "me\n");
  EXPECT_FALSE(contains(outcome.err, "trampoline")) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(handoff.records));
}

// Exit code 42 from the child asks the root to start the target again; another code ends the chain
// and becomes the root's own.
TEST(KervHandoffTest, ChainRootStartsTheTargetAgainWhileItBubbles) {
  struct Row {
    // One exit code per start, the last one repeating once the list is used up. "42,42,7" bubbles
    // twice and ends at the third start with 7, while a lone "42" bubbles at all nine starts, so
    // the root gives up with 1.
    const char* exits;
    std::size_t starts;
    int code;
  };
  // The first start and at most eight more.
  const Row rows[] = {{"42,42,7", 3, 7}, {"42,42,42,42,42,42,42,42,0", 9, 0}, {"42", 9, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exits);
    // A new home and record file for each row, so that the record count covers this row's starts
    // alone.
    RecordedHandoff handoff;
    const auto outcome = run(
        std::move(handoff.command()
                      .args({"poll", "bubble-test", "listen", "--once", "--pulse-interval", "5"})
                      .env("RECORD_EXITS", row.exits)));
    EXPECT_EQ(outcome.code, row.code) << outcome.err;
    EXPECT_EQ(read_json_lines(handoff.records).size(), row.starts);
    // Compares two truth values: the message must appear in the row that ends with 1 and must be
    // absent from the others.
    EXPECT_EQ(contains(outcome.err, "handoff chain did not settle"), row.code == 1) << outcome.err;
  }
}

TEST(KervHandoffTest, ChainRootListensItselfWhenTheHandoffIsGone) {
  RecordedHandoff handoff;
  // The child bubbles after taking the manifest away, so the root finds nothing newer.
  const auto outcome = run(std::move(
      handoff.command()
          .args({"poll", "gone-test", "listen", "--once", "--psyche", "--pulse-interval", "0.2"})
          .env("RECORD_EXITS", "42")
          .env("RECORD_REMOVE", handoff.manifest().string())));
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  // One record means the target was not started again after its 42. The pulse on standard output
  // is then the root's own, and its short interval lets --once end well within the run limit.
  EXPECT_EQ(read_json_lines(handoff.records).size(), 1U);
  EXPECT_EQ(outcome.out, "PULSE_TRIGGER\n");
}

TEST(KervHandoffTest, HostileManifestsEndPromptlyWithNoHandoff) {
  const std::string hint = "No online listeners. Pass --all to include offline.";
  const std::string pending = support::manifest_pointing_to(RECORDING_DIR);
  struct Row {
    const char* label;
    // A plain function pointer takes only lambdas without captures, so the path and the text come
    // in as arguments.
    void (*make)(const std::filesystem::path& manifest, const std::string& pending);
  };
  const Row rows[] = {
      {"a million open brackets",
       [](const std::filesystem::path& manifest, const std::string&) {
         support::write_file_or_fail(manifest, std::string(1'000'000, '['));
       }},
      {"a million nested arrays around the real manifest",
       [](const std::filesystem::path& manifest, const std::string& text) {
         support::write_file_or_fail(
             manifest, std::string(1'000'000, '[') + text + std::string(1'000'000, ']'));
       }},
      {"a valid manifest padded past the size cap",
       [](const std::filesystem::path& manifest, const std::string& text) {
         // Trailing spaces are valid JSON whitespace, so only the length can rule this manifest
         // out.
         support::write_file_or_fail(manifest,
                                     text + std::string(std::size_t{8} * 1024 * 1024, ' '));
       }},
      {"a directory", [](const std::filesystem::path& manifest,
                         const std::string&) { std::filesystem::create_directory(manifest); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RecordedHandoff handoff;
    // The path must be free first, as create_directory fails where a regular file already stands.
    std::filesystem::remove(handoff.manifest());
    row.make(handoff.manifest(), pending);
    const auto outcome = run(std::move(handoff.command().arg("list")));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // An exact match, so a handoff line or a complaint about the manifest on standard error fails
    // the row too.
    EXPECT_EQ(outcome.err, hint + "\n");
    EXPECT_FALSE(std::filesystem::exists(handoff.records));
  }
}

}  // namespace
}  // namespace kerv_e2e
