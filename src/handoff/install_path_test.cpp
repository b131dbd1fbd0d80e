#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/handoff.h"

namespace handoff {
namespace {

// Each text has to be valid JSON, since a parse error would throw before the extractor is reached.
// In expected, std::nullopt means that no path was found, while "" means a path that is present
// and empty.
struct ManifestRow {
  std::string_view text;
  std::optional<std::string_view> expected;
};

TEST(InstallPathTest, ExtractsTheFirstRecordsInstallPath) {
  const std::vector<ManifestRow> rows = {
      // The texts the fixtures and checks use.
      {R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/path/to/qel","version":"1.8.5"}]}})",
       "/path/to/qel"},
      {R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt},
      {R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/tmp/b","version":"test-bin-b","scope":"user"}]}})",
       "/tmp/b"},
      // Records.
      {R"({"plugins":{"qel@mirvox":[]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"version":"1"},{"installPath":"/second"}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/first"},{"installPath":"/second"}]}})",
       "/first"},
      {R"({"plugins":{"qel@mirvox":["/first"]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[null,{"installPath":"/second"}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":{"installPath":"/x"}}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":"/x"}})", std::nullopt},
      // The install path's type.
      {R"({"plugins":{"qel@mirvox":[{"installPath":null}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":7}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":true}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":["/x"]}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":{"path":"/x"}}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":""}]}})", ""},
      {R"({"plugins":{"qel@mirvox":[{"installPath":"C:\\Users\\me\\qel"}]}})",
       R"(C:\Users\me\qel)"},
      // The document's shape.
      {R"({"plugins":[{"qel@mirvox":[{"installPath":"/x"}]}]})", std::nullopt},
      {R"([{"plugins":{"qel@mirvox":[{"installPath":"/x"}]}}])", std::nullopt},
      {R"("plugins")", std::nullopt},
      {"2", std::nullopt},
      {"null", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"plugins":{}})", std::nullopt},
      // The top-level version is not read.
      {R"({"version":3,"plugins":{"qel@mirvox":[{"installPath":"/v3"}]}})", "/v3"},
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/none"}]}})", "/none"},
      // Keys match exactly.
      {R"({"Plugins":{"qel@mirvox":[{"installPath":"/x"}]}})", std::nullopt},
      {R"({"plugins":{"Qel@mirvox":[{"installPath":"/x"}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"InstallPath":"/x"}]}})", std::nullopt},
      {R"({"plugins":{"qel@mirvox ":[{"installPath":"/x"}]}})", std::nullopt},
      // A repeated key keeps its last value.
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/old"}]},"plugins":{"qel@mirvox":[{"installPath":"/new"}]}})",
       "/new"},
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/old"}]},"plugins":{"other@mp":[{"installPath":"/x"}]}})",
       std::nullopt},
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/old","installPath":"/new"}]}})", "/new"},
      // Exactly as stored, NUL included: cut at the NUL, the text would name another file, and
      // the caller could not tell that it names none.
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/usr/bin/id\u0000"}]}})",
       std::string_view{"/usr/bin/id\0", 12}},
  };
  // For the records [{"version":"1"},{"installPath":"/second"}], the lookup takes the front
  // record, finds no installPath there and gives nothing; it does not go on to "/second".
  for (const ManifestRow& row : rows) {
    SCOPED_TRACE(row.text);
    // The result is a view into this document, so the document must outlive the comparison below.
    const Json manifest = Json::parse(row.text);
    // Values compare by length and bytes, so the 12-byte path ending in NUL does not equal the 11
    // bytes of "/usr/bin/id".
    EXPECT_EQ(extract_install_path(manifest), row.expected);
  }
}

// What nests deeper than the rule looks is read, and refused where it is no JSON, but not kept.
TEST(InstallPathTest, ManifestKeepsOnlyTheLevelsTheRuleReads) {
  const std::string deep = std::string(100, '[') + "7" + std::string(100, ']');
  const Json manifest = parse_manifest(
      R"({"plugins":{"qel@mirvox":[{"installPath":"/x","v":[[[[[[1]]]]]]}]},"deep":)" + deep + "}");
  ASSERT_FALSE(manifest.is_discarded());
  EXPECT_EQ(extract_install_path(manifest), std::optional<std::string_view>("/x"));
  EXPECT_EQ(manifest["deep"].dump(), "[[[[[[[[]]]]]]]]");
  EXPECT_TRUE(parse_manifest(R"({"deep":[[[[[[[[[[1,]]]]]]]]]]})").is_discarded());
}

TEST(InstallPathTest, ResultViewsIntoTheDocument) {
  const Json manifest =
      Json::parse(R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":"/path/to/qel"}]}})");
  const std::optional<std::string_view> install_path = extract_install_path(manifest);
  // Stops the test here when there is no value, as the dereferences below need one.
  ASSERT_TRUE(install_path.has_value());
  // get_ref yields the stored string itself; a copy would have its own address and defeat the
  // check.
  const std::string& stored =
      manifest["plugins"]["qel@mirvox"][0]["installPath"].get_ref<const std::string&>();
  // Compares addresses, not characters: equal text held elsewhere would fail.
  EXPECT_EQ(install_path->data(), stored.data());
  EXPECT_EQ(install_path->size(), stored.size());
}

TEST(InstallPathTest, ReaderKeepsTheLastRepeatedKeyAndRejectsTrailingContent) {
  EXPECT_EQ(parse_manifest(R"({"a":1,"b":2,"a":3})").at("a"), 3);
  EXPECT_EQ(parse_manifest(R"({"a":1,"b":2,"a":3})").size(), 2U);
  EXPECT_FALSE(parse_manifest(" {\"a\":1} \n\t").is_discarded());
  using namespace std::string_view_literals;
  // A NUL ends the reader's input where no JSON may end: after the value, before more text.
  for (const std::string_view text : {R"({"a":1} x)"sv, R"({"a":1}{"a":2})"sv, R"({"a":1},)"sv,
                                      "1 2"sv, "{\"a\":1}\0"sv, "{\"a\":1}\0 x"sv, "\0{}"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_TRUE(parse_manifest(text).is_discarded());
  }
}

}  // namespace
}  // namespace handoff
