#include "contract/manifest_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace contract {
namespace {

std::vector<std::string> paths_of(const std::vector<NamedFolder>& folders) {
  std::vector<std::string> paths;
  for (const NamedFolder& folder : folders) {
    paths.push_back(folder.path + (folder.holds_copy ? "" : " (empty)"));
  }
  return paths;
}

// Strings whose value begins with '/' name folders, their escapes decoded, in both quotes a
// lenient reader takes and past its comments; a value that does not decode or holds a NUL names
// none, and a folder named twice is one.
TEST(ManifestTextTest, NamesTheFoldersOfItsStrings) {
  struct Row {
    std::string text;
    std::vector<std::string> folders;
  };
  const std::vector<Row> rows = {
      {R"({"plugins":{"qel@mirvox":[{"installPath":"/first"},{"installPath":"/empty-b"}]}})",
       {"/first", "/empty-b (empty)"}},
      {R"({"a":"relative","b":"","c":"/x","d":"/x"})", {"/x"}},
      {R"({"a":"\/solidus","b":"/caf\u00e9","c":"/\uD83D\uDE00","d":"/q\"x\\y"})",
       {"/solidus", "/caf\xC3\xA9", "/\xF0\x9F\x98\x80", "/q\"x\\y"}},
      {R"({'a':'/single "double"','b':"/it's"})", {"/single \"double\"", "/it's"}},
      {R"({"a":/* it's a "/comment" */"/after"} // "/line")", {"/after"}},
      {R"({"a":"/bad\x","b":"/lone\ud800","c":"/nul\u0000","d":"/open)", {}},
      {R"({"a":"/path/empty/full"})", {"/path/empty/full"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(paths_of(named_folders(row.text)), row.folders);
  }
}

// The root goes before every string that names a path, decodable or not, and nowhere else.
TEST(ManifestTextTest, RootsEveryPath) {
  EXPECT_EQ(rooted(R"({"a":"/x","b":"y","c":'\/z',"d":"/bad\x)", "R"),
            R"({"a":"R/x","b":"y","c":'R\/z',"d":"R/bad\x)");
  EXPECT_EQ(rooted(R"(/* "/not" */ ["/in"])", "C:\\\\h"), R"(/* "/not" */ ["C:\\h/in"])");
}

}  // namespace
}  // namespace contract
