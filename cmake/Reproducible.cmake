# The packages of one commit are the same bytes whichever folder and machine build them: every date
# in them is the commit's (SOURCE_DATE_EPOCH, as Debian's own builds set it: taken from the
# environment, else from the commit's date), and every archive is written again after CPack with
# its members in name order, owned by root, dated that date. CPack alone dates each member by when
# it was installed into its staging folder, and the .tar.gz and .zip record the builder's user.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(HANDOFF_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE HANDOFF_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    message(FATAL_ERROR "No date for the packages: set SOURCE_DATE_EPOCH or build from a git clone")
  endif()
  # The date follows the commit: a new commit or another branch configures the build again.
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --git-path HEAD
                          --symbolic-full-name HEAD
                  OUTPUT_VARIABLE git_lines OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" git_lines "${git_lines}")
  list(GET git_lines 0 head_file)
  set(date_files ${head_file})
  list(LENGTH git_lines line_count)
  if(line_count GREATER 1)
    list(GET git_lines 1 branch)
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --git-path ${branch}
                    OUTPUT_VARIABLE branch_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND date_files ${branch_file})
  endif()
  foreach(file IN LISTS date_files)
    if(NOT IS_ABSOLUTE "${file}")
      set(file ${PROJECT_SOURCE_DIR}/${file})
    endif()
    if(EXISTS "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
endif()
if(NOT HANDOFF_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, got '${HANDOFF_SOURCE_DATE_EPOCH}'")
endif()

# handoff_source_date(<var> <format>): the source date in UTC, as string(TIMESTAMP) formats it.
function(handoff_source_date var format)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${HANDOFF_SOURCE_DATE_EPOCH})
  string(TIMESTAMP date "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${var} "${date}" PARENT_SCOPE)
endfunction()

# handoff_reproducible_packages(): has CPack write each package again as described above.
macro(handoff_reproducible_packages)
  set(CPACK_HANDOFF_SOURCE_DATE_EPOCH ${HANDOFF_SOURCE_DATE_EPOCH})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/RepackArchives.cmake)
endmacro()
