# Nothing that is built holds the path of the folder it was built in, nor the time: source file
# names (__FILE__, std::source_location, so a failed check names
# src/checks/trampoline_checks.cpp:84:22) and debug information are written relative to the source
# folder, in every build and from any folder. The build folder's map comes after the source
# folder's, as it may lie inside it and the last match wins; last comes the source folder as seen
# from the build folder, since a compiler cache may pass the sources by that relative path (ccache
# with base_dir does; Ninja compiles from the build folder).
file(RELATIVE_PATH handoff_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" handoff_source_from_build "${handoff_source_from_build}")
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/="
                    "-ffile-prefix-map=${handoff_source_from_build}/=")
if(WIN32)
  # The Windows linker writes the time of linking into each program's header unless told not to.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
