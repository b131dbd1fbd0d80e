# Runs at CTest time, before any test listing: brings Wine up in the build's prefix for the whole run
# with scripts/wine-session (which says why). A failure is a failing test that says why; the tests
# still run, each then paying for Wine's start itself.
function(start_wine_session script prefix)
  execute_process(COMMAND /bin/sh "${script}" "${prefix}"
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 300)
  if(NOT status EQUAL 0)
    string(REPLACE "\n" " " why "starting Wine failed (${status}): ${errors}")
    add_test(wine_session_FAILED /bin/sh -c "echo \"$1\" >&2; exit 1" sh "${why}")
  endif()
endfunction()
