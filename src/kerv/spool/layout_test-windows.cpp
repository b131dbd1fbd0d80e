#include <gtest/gtest.h>

#include "kerv/spool/layout.h"

// What only Windows refuses of a listener: the names it reserves for devices. The rest is in
// layout_test.cpp.
namespace kerv {
namespace {

TEST(LayoutWindowsTest, NamesThatWindowsReservesAreRefused) {
  for (const char* name : {"CON", "nul", "Aux", "prn", "COM1", "lpt9", "con.txt", "NUL.json",
                           "com1.tar.gz", "name."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_valid_listener_name(name));
  }
  for (const char* name : {"console", "COM10", "lpt", "my.con", "nul-1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_valid_listener_name(name));
  }
}

}  // namespace
}  // namespace kerv
