# handoff_discover_tests(<target> <label> <timeout>): each GoogleTest test of target is its own CTest
# test, listed when the tests run, with that label and time limit.
#
# Tests run side by side, except on Windows those that raise a console control event: Wine delivers
# it beyond the console the test made for itself, so they run alone. They say so in their names
# (ConsoleInterrupt or CtrlC), which is how they are found here.
set(HANDOFF_CONSOLE_EVENT_TESTS "*ConsoleInterrupt*:*CtrlC*")

function(handoff_discover_tests target label timeout)
  set(common DISCOVERY_TIMEOUT 60)
  if(WIN32)
    gtest_discover_tests(${target} ${common} TEST_FILTER "-${HANDOFF_CONSOLE_EVENT_TESTS}"
                         PROPERTIES LABELS ${label} TIMEOUT ${timeout})
    gtest_discover_tests(${target} ${common} TEST_FILTER "${HANDOFF_CONSOLE_EVENT_TESTS}"
                         PROPERTIES LABELS ${label} TIMEOUT ${timeout} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${target} ${common} PROPERTIES LABELS ${label} TIMEOUT ${timeout})
  endif()
endfunction()
