# find_package(handoff-checks CONFIG): the installed handoff_checks as the imported program
# handoff-checks::handoff_checks, and handoff_checks_add_tests, which adds each of its checks to
# the calling project's CTest (see HandoffChecksTests.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/handoff-checks-targets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HandoffChecksTests.cmake")
