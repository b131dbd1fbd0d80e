#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the consumers of the harness's machine-readable reports require, as a program can check it
// anywhere, without tools of its own: a reader written for libtest's json event stream, and an
// XML reader of the JUnit report.
namespace selftest {

// Every way in which `stream` (one report, one json object per line) would mislead a consumer
// written for libtest's json: a line that is no object, an event kind libtest never sends, a
// missing or mistyped field, a check that ends without having started or ends twice, a stream that
// does not open and close as libtest's does, final counts that disagree with the events. Empty
// when a consumer reads every line correctly.
std::vector<std::string> libtest_json_faults(std::string_view stream);

// Why `text` is not one whole, well-formed XML 1.0 document in UTF-8 (the first fault found, with
// its byte offset); empty when it is.
std::string xml_fault(std::string_view text);

}  // namespace selftest
