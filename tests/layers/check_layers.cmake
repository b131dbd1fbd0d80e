# The rule of kerv's rooms (src/kerv), checked by reading the files:
#   - a room includes only its own headers and those of the rooms below it (os, then spool, then
#     handoff, then cli), and its CMakeLists links only the libraries of those rooms;
#   - no file under cli/, handoff/ or spool/ includes a system header (<windows.h>, <unistd.h>,
#     <sys/...>: any <...> header ending in .h but GoogleTest's), nor base/win32.h or base/job.h,
#     which bring windows.h; a platform test file (NAME_test-posix.cpp, -linux, -windows) may, for
#     the cases only the system can arrange;
#   - a -posix file uses nothing that only Linux has (/proc/self, signalfd, inotify, prctl,
#     O_TMPFILE): that belongs in a -linux file.
# And the rule of the program that checks kerv from the outside: nothing of its own (checks,
# contract, selftest, support, harness) nor what it shares with kerv (handoff, base) includes a
# header of kerv's rooms or links one of their libraries.
#
#   cmake -DSOURCE_DIR=path/to/src -P check_layers.cmake        checks a tree
#   cmake -DSELF_TEST_DIR=scratch/dir -P check_layers.cmake      shows that each kind of breach is
#                                                                 caught, in a tree made there
cmake_minimum_required(VERSION 3.25)

set(ROOMS os spool handoff cli)  # lowest first
set(LINUX_ONLY "/proc/self|signalfd|inotify|prctl|O_TMPFILE")
set(OUTSIDE_KERV checks contract selftest support harness handoff base recorder)

# Appends to the list named by out one line per file of the rooms outside kerv, in the tree at
# dir (a src folder), that includes or links any of kerv's rooms.
function(check_outside_kerv dir out)
  set(breaches)
  foreach(room IN LISTS OUTSIDE_KERV)
    file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/${room}/*.h ${dir}/${room}/*.cpp
         ${dir}/${room}/CMakeLists.txt)
    foreach(file IN LISTS files)
      if(file MATCHES "CMakeLists\\.txt$")
        file(STRINGS ${dir}/${file} lines REGEX "kerv_(os|spool|handoff|cli)")
        foreach(line IN LISTS lines)
          string(REGEX MATCH "kerv_(os|spool|handoff|cli)" library "${line}")
          list(APPEND breaches "${file}: links ${library}, a room of kerv")
        endforeach()
        continue()
      endif()
      file(STRINGS ${dir}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"kerv/")
      foreach(line IN LISTS includes)
        string(REGEX MATCH "kerv/[^\"]*" header "${line}")
        list(APPEND breaches "${file}: includes ${header}, a header of kerv's rooms")
      endforeach()
    endforeach()
  endforeach()
  set(${out} ${breaches} PARENT_SCOPE)
endfunction()

# Appends to the list named by out one line per breach of the rule in the tree at dir.
function(check_kerv_layers dir out)
  set(breaches)
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*.h ${dir}/*.cpp ${dir}/CMakeLists.txt)
  foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" room "${file}")
    list(FIND ROOMS "${room}" level)
    if(level EQUAL -1)
      continue()  # main.cpp and the top CMakeLists sit above every room
    endif()
    set(platform_test FALSE)
    if(file MATCHES "_test-(posix|linux|windows)\\.cpp$")
      set(platform_test TRUE)
    endif()
    if(file MATCHES "CMakeLists\\.txt$")
      file(STRINGS ${dir}/${file} lines REGEX "kerv_(os|spool|handoff|cli)")
      foreach(line IN LISTS lines)
        string(REGEX MATCHALL "kerv_(os|spool|handoff|cli)" linked "${line}")
        foreach(library IN LISTS linked)
          string(REPLACE "kerv_" "" used_room "${library}")
          list(FIND ROOMS "${used_room}" used)
          if(used GREATER level)
            list(APPEND breaches "${file}: links ${library}, a room above ${room}")
          endif()
        endforeach()
      endforeach()
      continue()
    endif()
    file(STRINGS ${dir}/${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"kerv/([a-z_]+)/")
        list(FIND ROOMS "${CMAKE_MATCH_1}" used)
        if(used GREATER level)
          list(APPEND breaches "${file}: includes ${CMAKE_MATCH_1}/, a room above ${room}")
        endif()
      endif()
      if(NOT room STREQUAL "os" AND NOT platform_test)
        if(line MATCHES "<([^>]+\\.h)>" AND NOT CMAKE_MATCH_1 MATCHES "^(gtest|gmock)/")
          list(APPEND breaches "${file}: includes the system header <${CMAKE_MATCH_1}>")
        endif()
        if(line MATCHES "\"base/(win32|job)\\.h\"")
          list(APPEND breaches "${file}: includes base/${CMAKE_MATCH_1}.h, which brings windows.h")
        endif()
      endif()
    endforeach()
    if(file MATCHES "-posix\\.cpp$")
      file(STRINGS ${dir}/${file} linux_only REGEX "${LINUX_ONLY}")
      foreach(line IN LISTS linux_only)
        string(STRIP "${line}" line)
        list(APPEND breaches "${file}: uses what only Linux has, for a -linux file: ${line}")
      endforeach()
    endif()
  endforeach()
  set(${out} ${breaches} PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST_DIR)
  # One file of each breach, and one of each allowance, in a tree of the rooms' shape.
  set(tree ${SELF_TEST_DIR}/kerv)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/main.cpp "#include <windows.h>\n#include \"kerv/cli/app.h\"\n")
  file(WRITE ${tree}/os/file_io-posix.cpp "#include <unistd.h>\n#include \"kerv/os/file_io.h\"\n")
  file(WRITE ${tree}/os/file_io-linux.cpp "// through /proc/self/fd\n")
  file(WRITE ${tree}/spool/record_test-posix.cpp "#include <sys/stat.h>\n#include <gtest/gtest.h>\n")
  file(WRITE ${tree}/cli/app.cpp "#include <CLI/CLI.hpp>\n#include <nlohmann/json.hpp>\n#include \"kerv/handoff/forward.h\"\n")
  file(WRITE ${tree}/os/child.cpp "#include \"kerv/spool/layout.h\"\n")
  file(WRITE ${tree}/spool/layout.cpp "#include <fcntl.h>\n#include \"kerv/handoff/decision.h\"\n")
  file(WRITE ${tree}/handoff/target.cpp "#include \"base/win32.h\"\n")
  file(WRITE ${tree}/os/process-posix.cpp "const char* SELF = \"/proc/self/exe\";\n")
  file(WRITE ${tree}/spool/CMakeLists.txt "target_link_libraries(kerv_spool PUBLIC kerv_os kerv_cli)\n")
  file(WRITE ${SELF_TEST_DIR}/selftest/table.cpp "#include \"kerv/os/child_process.h\"\n")
  file(WRITE ${SELF_TEST_DIR}/checks/main.cpp "#include \"checks/registry.h\"\n")
  file(WRITE ${SELF_TEST_DIR}/support/CMakeLists.txt "target_link_libraries(support PRIVATE kerv_os)\n")
  check_kerv_layers(${tree} breaches)
  check_outside_kerv(${SELF_TEST_DIR} outside)
  list(APPEND breaches ${outside})
  list(LENGTH breaches found)
  if(NOT found EQUAL 8)
    list(JOIN breaches "\n  " text)
    message(FATAL_ERROR "expected 8 breaches (os includes spool, spool includes <fcntl.h> and "
                        "handoff, handoff includes base/win32.h, a -posix file reads /proc/self, "
                        "spool links kerv_cli, the self-test includes kerv/os, support links "
                        "kerv_os); found ${found}:\n  ${text}")
  endif()
  message(STATUS "every kind of breach was caught")
  return()
endif()

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=path/to/src or -DSELF_TEST_DIR=dir")
endif()
check_kerv_layers(${SOURCE_DIR}/kerv breaches)
check_outside_kerv(${SOURCE_DIR} outside)
list(APPEND breaches ${outside})
if(breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "the rooms break their rule:\n  ${text}")
endif()
message(STATUS "kerv's rooms, and the rooms outside kerv, keep their rule")
