# Runs at CTest time: registers every entry of a handoff_checks program as its own test, so the list
# never goes stale. Ignored entries are registered disabled. `emulator` (a list, may be empty) runs
# the program where it cannot run by itself: Wine, for the Windows build.
#
# discover_checks(<program> <emulator> [SELF_TEST] [RUNNER <command>...] [SERIAL <name>...])
#   Without SELF_TEST: the checks, as check.NAME, each run by `program --exact NAME`.
#   With SELF_TEST: the rows of --self-test, as fault.NAME, each run by
#   `program --self-test --exact NAME`.
#   RUNNER: each test runs `<command>... <program> <NAME>` instead (a script that does more).
#   SERIAL: these entries' tests run alone.
function(discover_checks program emulator)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SELF_TEST" "" "RUNNER;SERIAL")
  if(arg_SELF_TEST)
    set(mode --self-test)
    set(prefix fault)
    set(labels "e2e")
    set(timeout 300)
  else()
    set(mode)
    set(prefix check)
    set(labels "check")
    set(timeout 120)
  endif()
  if(NOT EXISTS "${program}")
    add_test(${prefix}_NOT_BUILT "${program}")
    return()
  endif()
  execute_process(COMMAND ${emulator} "${program}" ${mode} --list --format terse --include-ignored
                  OUTPUT_VARIABLE all_names ERROR_VARIABLE all_errors RESULT_VARIABLE all_status
                  TIMEOUT 60)
  execute_process(COMMAND ${emulator} "${program}" ${mode} --list --format terse --ignored
                  OUTPUT_VARIABLE ignored_names ERROR_VARIABLE ignored_errors
                  RESULT_VARIABLE ignored_status TIMEOUT 60)
  if(NOT all_status EQUAL 0 OR NOT ignored_status EQUAL 0)
    # A test that fails and says why: the entries must never go missing from a run unseen.
    string(REPLACE "\n" " " why "listing failed (${all_status}, ${ignored_status}): ${all_errors} ${ignored_errors}")
    add_test(${prefix}_LIST_FAILED /bin/sh -c "echo \"$1\" >&2; exit 1" sh "${why}")
    return()
  endif()
  string(REPLACE "\n" ";" all_names "${all_names}")
  string(REPLACE "\n" ";" ignored_names "${ignored_names}")
  foreach(line IN LISTS all_names)
    string(REGEX REPLACE ": test$" "" name "${line}")
    if(name STREQUAL "")
      continue()
    endif()
    if(arg_RUNNER)
      add_test("${prefix}.${name}" ${arg_RUNNER} "${program}" "${name}")
    else()
      add_test("${prefix}.${name}" ${emulator} "${program}" ${mode} --exact "${name}")
    endif()
    set_tests_properties("${prefix}.${name}" PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    list(FIND arg_SERIAL "${name}" serial_at)
    if(NOT serial_at EQUAL -1)
      set_tests_properties("${prefix}.${name}" PROPERTIES RUN_SERIAL TRUE)
    endif()
    foreach(ignored_line IN LISTS ignored_names)
      string(REGEX REPLACE ": test$" "" ignored "${ignored_line}")
      if(ignored STREQUAL name)
        set_tests_properties("${prefix}.${name}" PROPERTIES DISABLED TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()
