# handoff_checks_add_tests([KERV <kerv target or path>] [PROGRAM <target or path>]
#                          [TEST_PREFIX <prefix>] [EXTRA_ARGS <arg>...] [PROPERTIES <name> <value>...]
#                          [THOROUGH | SELF_TEST] [RUNNER <command>...] [SERIAL <name>...])
#
# Adds each check of handoff_checks to CTest as a test of its own, named <prefix><check name>
# (prefix "handoff_checks." by default) and run as `handoff_checks [--kerv KERV] --exact NAME
# EXTRA_ARGS...`. The checks are listed by the program itself when CTest runs, so the list never
# goes stale; a check that the program marks ignored is added disabled, its reason in a label
# ("ignored: <reason>"). KERV: the kerv.exe to check (a target makes it its file), by default the
# one installed with handoff_checks. PROGRAM: the handoff_checks to run, by default the imported
# handoff-checks::handoff_checks (a target of the calling project runs through its cross-compiling
# emulator). PROPERTIES are set on every test added.
#
# THOROUGH: the contract checks of `handoff_checks --thorough` too, each a test of its own beside
# the checks (what a release should pass), each run as `handoff_checks --thorough [--kerv KERV]
# --exact NAME EXTRA_ARGS...`.
# SELF_TEST: the rows of `handoff_checks --self-test` instead of the checks, each run as
# `handoff_checks --self-test [--kerv KERV] --exact ROW EXTRA_ARGS...`. RUNNER: each test's
# command line is handed to this command (a script that does more with the run), as its last
# arguments. SERIAL: the tests of these names (without the prefix) run alone.
function(handoff_checks_add_tests)
  # The registries besides the checks, each chosen by the program's flag of the option's name
  # (SELF_TEST: --self-test): another is one more name here.
  set(registries THOROUGH SELF_TEST)
  cmake_parse_arguments(PARSE_ARGV 0 arg "${registries}" "KERV;PROGRAM;TEST_PREFIX"
                        "EXTRA_ARGS;PROPERTIES;RUNNER;SERIAL")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "handoff_checks_add_tests: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(registry_flags "")
  foreach(registry IN LISTS registries)
    if(arg_${registry})
      string(TOLOWER "--${registry}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND registry_flags ${flag})
    endif()
  endforeach()
  if(NOT DEFINED arg_PROGRAM)
    set(arg_PROGRAM handoff-checks::handoff_checks)
  endif()
  if(NOT DEFINED arg_TEST_PREFIX)
    set(arg_TEST_PREFIX handoff_checks.)
  endif()
  set(emulator "")
  if(TARGET ${arg_PROGRAM})
    get_target_property(imported ${arg_PROGRAM} IMPORTED)
    if(NOT imported)
      set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    set(program "$<TARGET_FILE:${arg_PROGRAM}>")
  else()
    set(program "${arg_PROGRAM}")
  endif()
  set(kerv "")
  if(DEFINED arg_KERV)
    if(TARGET ${arg_KERV})
      set(kerv "$<TARGET_FILE:${arg_KERV}>")
    else()
      set(kerv "${arg_KERV}")
    endif()
  endif()

  # One file per call, read by CTest before it runs or lists the tests of this folder.
  get_property(count DIRECTORY PROPERTY HANDOFF_CHECKS_ADD_TESTS_CALLS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(DIRECTORY PROPERTY HANDOFF_CHECKS_ADD_TESTS_CALLS ${count})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/handoff_checks_tests_${count}.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])
_handoff_checks_discover([==[${program}]==] [==[${emulator}]==] [==[${kerv}]==]
  [==[${arg_TEST_PREFIX}]==] [==[${arg_EXTRA_ARGS}]==] [==[${arg_PROPERTIES}]==]
  [==[${CMAKE_COMMAND}]==] [==[${registry_flags}]==] [==[${arg_RUNNER}]==] [==[${arg_SERIAL}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Runs when CTest reads the tests: lists the program's entries in the registry that the flags
# select (its json listing carries each one's ignore and reason) and adds a test for each. When the
# program is missing or cannot list, adds one test that fails and says why: entries must never drop
# out of a run unseen.
function(_handoff_checks_discover program emulator kerv prefix extra_args properties cmake
         registry_flags runner serial)
  if(NOT EXISTS "${program}")
    add_test(${prefix}NOT_BUILT "${program}")
    return()
  endif()
  execute_process(COMMAND ${emulator} "${program}" ${registry_flags} --list --format json
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  # One json object a line, no line break inside one: joined, they make one array.
  string(STRIP "${listing}" listing)
  string(REPLACE "\n" "," listing "${listing}")
  if(status EQUAL 0)
    string(JSON count ERROR_VARIABLE json_error LENGTH "[${listing}]")
  endif()
  if(status EQUAL 0 AND NOT json_error AND count EQUAL 0)
    set(json_error "it listed nothing")
  endif()
  if(NOT status EQUAL 0 OR json_error)
    string(REPLACE "\n" " " why "listing the checks of ${program} failed (${status}): ${errors}${json_error}")
    add_test(${prefix}LIST_FAILED "${cmake}" "-DWHY=${why}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    return()
  endif()
  set(kerv_args "")
  if(NOT kerv STREQUAL "")
    set(kerv_args --kerv "${kerv}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON event GET "[${listing}]" ${i} event)
    if(NOT event STREQUAL "discovered")
      continue()
    endif()
    string(JSON name GET "[${listing}]" ${i} name)
    string(JSON ignored GET "[${listing}]" ${i} ignore)
    add_test("${prefix}${name}" ${runner} ${emulator} "${program}" ${registry_flags} ${kerv_args}
             --exact "${name}" ${extra_args})
    if(properties)
      set_tests_properties("${prefix}${name}" PROPERTIES ${properties})
    endif()
    # CTest reads this without the policies that if(IN_LIST) needs.
    list(FIND serial "${name}" serial_at)
    if(serial_at GREATER_EQUAL 0)
      set_tests_properties("${prefix}${name}" PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(ignored)
      string(JSON reason GET "[${listing}]" ${i} ignore_message)
      string(REPLACE ";" "," reason "${reason}")
      set(labels "")
      list(FIND properties LABELS at)
      if(at GREATER_EQUAL 0)
        math(EXPR at "${at} + 1")
        list(GET properties ${at} labels)
      endif()
      list(APPEND labels "ignored: ${reason}")
      set_tests_properties("${prefix}${name}" PROPERTIES DISABLED TRUE LABELS "${labels}")
    endif()
  endforeach()
endfunction()

# Run as a script (-DWHY=...), the test that stands for a listing that failed.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED WHY)
  message(FATAL_ERROR "${WHY}")
endif()
