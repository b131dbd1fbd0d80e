#include "selftest/report_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace selftest {
namespace {

TEST(XmlFaultTest, TakesWholeWellFormedDocumentsOnly) {
  struct Case {
    std::string text;
    std::string fault;  // the start of the fault; empty for a well-formed document
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const Case cases[] = {
      {head + "<a x=\"1 &amp; &#10;&#x9;\" y='2'>\n  <b/>t&lt;ext\xc3\xa9<![CDATA[<&]]><!-- c "
              "-->\n</a>\n",
       ""},
      {head + "<a>\n  <b>\n", "<b> never closed"},
      {head + "<a>&</a>", "an unended reference"},
      {head + "<a>&nbsp;</a>", "an unknown reference"},
      {head + "<a><b></a></b>", "</a> closes <b>"},
      {head + "<a>\xff</a>", "a byte that is no character XML allows"},
      {head + "<a>\x01</a>", "a byte that is no character XML allows"},
      {head + "<a>\xed\xa0\x80</a>", "a byte that is no character XML allows"},
      {head + "<a x=1/>", "a quoted attribute value expected"},
      {head + "<a x=\"<\"/>", "'<' in an attribute value"},
      {head + "<a x=\"1\" x=\"2\"/>", "a repeated attribute"},
      {head + "<a/><b/>", "content after the root element"},
      {head + "<a>]]></a>", "']]>' in text"},
      {"", "no root element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string fault = xml_fault(c.text);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    }
  }
}

}  // namespace
}  // namespace selftest
