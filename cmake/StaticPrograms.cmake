# The programs of the .tar.gz, which is for any Linux of its processor, not only for systems as
# new as the build machine: handoff_checks, kerv.exe, the faulty kerv and the recorder linked a
# second time from the objects that their packaged build compiled, as static PIEs of the system's
# own C and C++ libraries, with no program interpreter and no shared library to find. The
# hardening stays: the objects carry the stack protector and fortified calls, and the link keeps
# full RELRO with immediate binding. The .deb keeps the dynamic programs, as Debian's policy wants. They are built
# into static/ in the install layout, so that they find one another there as they do installed.
# Each is linked where its program is made (add_check_program, src/kerv, src/faulty_kerv,
# src/recorder), never in the top folder: Ninja's name for a target of the top folder would also
# be its file's name, and the static handoff_checks would take over the name of the program itself
# (`--target handoff_checks`).

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("#include <iostream>\nint main() { std::cout << 1; }"
                          HANDOFF_STATIC_PIE_LINKS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT HANDOFF_STATIC_PIE_LINKS)
  message(FATAL_ERROR "The .tar.gz's programs are static PIEs, and none links here: they need the "
                      "static C and C++ libraries and rcrt1.o (libc6-dev, libstdc++-12-dev)")
endif()

# handoff_static_program(<target> <program target> <folder>): <program target> linked again as a
# static PIE into static/<folder>, under the same file name.
function(handoff_static_program target program folder)
  get_target_property(libraries ${program} LINK_LIBRARIES)
  if(NOT libraries)
    set(libraries)  # a program of the C library alone links nothing more
  endif()
  # The property would have CMake end the link with -fPIE -pie, which undoes -static-pie (the
  # last of the two wins). The objects are the PIE ones of <program target>, and this target
  # compiles none of its own.
  unset(CMAKE_POSITION_INDEPENDENT_CODE)
  add_executable(${target} $<TARGET_OBJECTS:${program}>)
  target_link_libraries(${target} PRIVATE ${libraries})
  # -static-pie alone: kerv's -static-libstdc++ ends with -Bdynamic, after which the C library
  # would be linked shared into a program that has no loader to load it, and crashes at start. A
  # link warning is an error here: it names a call that needs shared libraries at run time (the
  # name service, dlopen), which a system other than the build machine may not have.
  target_link_options(${target} PRIVATE -static-pie -Wl,--fatal-warnings)
  # The program's file name as the generator gives it, whatever the properties set after this.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME $<TARGET_FILE_NAME:${program}>
    SUFFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static/${folder})
endfunction()
