# Runs at CTest time: registers every check of a handoff_checks program as its own test, run with
# --exact NAME, so the list never goes stale. Ignored checks are registered disabled. `emulator` (a
# list, may be empty) runs the program where it cannot run by itself: Wine, for the Windows build.
function(discover_checks program emulator)
  if(NOT EXISTS "${program}")
    add_test(handoff_checks_NOT_BUILT "${program}")
    return()
  endif()
  execute_process(COMMAND ${emulator} "${program}" --list --format terse --include-ignored
                  OUTPUT_VARIABLE all_names ERROR_VARIABLE all_errors RESULT_VARIABLE all_status
                  TIMEOUT 60)
  execute_process(COMMAND ${emulator} "${program}" --list --format terse --ignored
                  OUTPUT_VARIABLE ignored_names ERROR_VARIABLE ignored_errors
                  RESULT_VARIABLE ignored_status TIMEOUT 60)
  if(NOT all_status EQUAL 0 OR NOT ignored_status EQUAL 0)
    # A test that fails and says why: the checks must never go missing from a run unseen.
    string(REPLACE "\n" " " why "listing the checks failed (${all_status}, ${ignored_status}): ${all_errors} ${ignored_errors}")
    add_test(handoff_checks_LIST_FAILED /bin/sh -c "echo \"$1\" >&2; exit 1" sh "${why}")
    return()
  endif()
  string(REPLACE "\n" ";" all_names "${all_names}")
  string(REPLACE "\n" ";" ignored_names "${ignored_names}")
  foreach(line IN LISTS all_names)
    string(REGEX REPLACE ": test$" "" name "${line}")
    if(name STREQUAL "")
      continue()
    endif()
    add_test("check.${name}" ${emulator} "${program}" --exact "${name}")
    set_tests_properties("check.${name}" PROPERTIES LABELS "check" TIMEOUT 120)
    foreach(ignored_line IN LISTS ignored_names)
      string(REGEX REPLACE ": test$" "" ignored "${ignored_line}")
      if(ignored STREQUAL name)
        set_tests_properties("check.${name}" PROPERTIES DISABLED TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()
