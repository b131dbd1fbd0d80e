# Where `cmake --install` and the packages put things, the same relative layout on every platform
# (the .deb, the .tar.gz and the Windows .zip): P/bin holds handoff_checks alone, the one program
# meant for the user's PATH; its helper programs (the reference kerv.exe, the faulty kerv) go to
# P/libexec/handoff-checks, a folder of the package's own that nobody puts on PATH, where the
# installed program finds them from its own location.

include(GNUInstallDirs)

set(HANDOFF_PACKAGE_NAME handoff-checks)
set(HANDOFF_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${HANDOFF_PACKAGE_NAME})
# The helper folder as the installed program reaches it from its own (../libexec/handoff-checks).
file(RELATIVE_PATH HANDOFF_HELPER_DIR_FROM_PROGRAM
     /${CMAKE_INSTALL_BINDIR} /${HANDOFF_HELPER_INSTALL_DIR})

# handoff_install_helper(<executable target> [SUBDIR <dir>] [COMPONENT <name>] [EXCLUDE_FROM_ALL]):
# installs the target's program into the helper folder, or into <dir> below it, as part of that
# install component (left out of a full install with EXCLUDE_FROM_ALL). Every helper program
# installs through here.
function(handoff_install_helper target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "SUBDIR;COMPONENT" "")
  set(destination ${HANDOFF_HELPER_INSTALL_DIR})
  if(arg_SUBDIR)
    set(destination ${destination}/${arg_SUBDIR})
  endif()
  set(options)
  if(arg_COMPONENT)
    list(APPEND options COMPONENT ${arg_COMPONENT})
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND options EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} ${options})
endfunction()
