# The Windows build: header-only libraries from the build machine, GoogleTest from its sources, and
# Wine in a prefix of the build's own to run every test.

add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# GCC 12 at -O3 warns falsely of overlapping copies inside libstdc++'s string concatenation
# ("a" + std::string(...)), a known fault of that release; the host build (-O2) does not see it.
add_compile_options(-Wno-restrict)

# nlohmann-json and CLI11 are header-only, but their folder (/usr/include) also holds glibc's
# headers, which must not reach the cross compiler: a folder of links to their two trees stands in.
set(HANDOFF_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${HANDOFF_THIRD_PARTY_INCLUDE})
foreach(tree CLI nlohmann)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/setup")
  endif()
  if(NOT EXISTS ${HANDOFF_THIRD_PARTY_INCLUDE}/${tree})
    file(CREATE_LINK /usr/include/${tree} ${HANDOFF_THIRD_PARTY_INCLUDE}/${tree} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${HANDOFF_THIRD_PARTY_INCLUDE})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${HANDOFF_THIRD_PARTY_INCLUDE})

# Tests and test discovery run under Wine, in a prefix private to this build; made now, so that the
# first tests do not race to make it.
find_program(HANDOFF_WINE wine REQUIRED)
set(HANDOFF_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${HANDOFF_WINEPREFIX} WINEDEBUG=-all
    ${HANDOFF_WINE})
if(NOT EXISTS ${HANDOFF_WINEPREFIX}/system.reg)
  message(STATUS "Making the Wine prefix ${HANDOFF_WINEPREFIX}")
  execute_process(COMMAND /usr/bin/env WINEPREFIX=${HANDOFF_WINEPREFIX} WINEDEBUG=-all
                          ${HANDOFF_WINE} wineboot --init
                  RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT wineboot_result EQUAL 0)
    message(FATAL_ERROR "wineboot --init failed (${wineboot_result})")
  endif()
endif()
# Windows shares every drive as \\localhost\C$ and so on; Wine finds a share as a link under
# dosdevices/unc. The prefix gets drive C's, so that tests can name files in the UNC forms.
set(HANDOFF_LOCAL_SHARES ${HANDOFF_WINEPREFIX}/dosdevices/unc/localhost)
if(NOT IS_SYMLINK ${HANDOFF_LOCAL_SHARES}/C$)
  file(MAKE_DIRECTORY ${HANDOFF_LOCAL_SHARES})
  file(CREATE_LINK ../../c: ${HANDOFF_LOCAL_SHARES}/C$ SYMBOLIC)
endif()

# GoogleTest built from the sources Debian ships (the packaged libraries are for the build machine).
macro(handoff_windows_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endmacro()
