# cmake -D FIX=OFF|ON -P cmake/Format.cmake, from the source folder: checks (or, with FIX=ON,
# rewrites) every C and C++ file of the project against .clang-format. Run by the format-check and
# format-fix targets.
cmake_minimum_required(VERSION 3.25)
find_program(CLANG_FORMAT clang-format REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CMAKE_CURRENT_LIST_DIR}/..
     ${CMAKE_CURRENT_LIST_DIR}/../src/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/*.h ${CMAKE_CURRENT_LIST_DIR}/../src/*.c
     ${CMAKE_CURRENT_LIST_DIR}/../tests/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../tests/*.h
     ${CMAKE_CURRENT_LIST_DIR}/../bench/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../bench/*.h
     ${CMAKE_CURRENT_LIST_DIR}/../bench/*.c)
list(SORT files)
if(FIX)
  set(mode -i)
else()
  set(mode --dry-run --Werror)
endif()
execute_process(COMMAND ${CLANG_FORMAT} ${mode} ${files}
                WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. RESULT_VARIABLE result)
list(LENGTH files count)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${count} files checked: the files named above differ from .clang-format "
                      "(cmake --build <build> --target format-fix rewrites them)")
endif()
message(STATUS "${count} files match .clang-format")
