# What `cmake --install` puts in place and what CPack makes of it: both programs in bin, the faulty
# kerv of the self-test in libexec/handoff-checks/faulty; the README
# and the licence text in share/doc/handoff-checks (on Windows beside the programs); on Linux a man
# page for each program, made from its --help by help2man when it is built. Packages: a .deb and a
# .tar.gz on Linux, a .zip on Windows, each of the version project() sets, which --version prints.

include(GNUInstallDirs)

set(HANDOFF_PACKAGE_NAME handoff-checks)
set(HANDOFF_PACKAGE_CONTACT "The handoff-checks authors <handoff-checks@example.org>" CACHE STRING
    "Who answers for the packages, as name <address> (the .deb's Maintainer)")
# Directories that install and the packages make are readable by all, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# handoff_man_page(<target> <summary>): makes the man page of the target's program, named after
# its file, and appends it to `man_pages`.
function(handoff_man_page target summary)
  handoff_program_file_name(name ${target})
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${HANDOFF_HELP2MAN} --no-info --section=1 --name=${summary} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${HANDOFF_GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Making the man page of ${name}"
    VERBATIM)
  set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

install(TARGETS handoff_checks kerv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The faulty kerv that --self-test runs the checks against: out of PATH, where handoff_checks finds
# it relative to its own bin folder (a fixed path: the program looks there, whatever the libexec
# setting of the install).
install(TARGETS faulty_kerv RUNTIME DESTINATION libexec/handoff-checks/faulty)

if(WIN32)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME LICENSE.txt)
else()
  find_program(HANDOFF_HELP2MAN help2man)
  find_program(HANDOFF_GZIP gzip)
  if(NOT HANDOFF_HELP2MAN OR NOT HANDOFF_GZIP)
    message(FATAL_ERROR "help2man and gzip make the man pages and the changelog: run scripts/setup")
  endif()
  set(handoff_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${HANDOFF_PACKAGE_NAME})
  # "copyright" is where Debian looks for the licence text of a package.
  install(FILES README.md DESTINATION ${handoff_doc_dir})
  install(FILES LICENSE DESTINATION ${handoff_doc_dir} RENAME copyright)
  # A package of its own making (a native one, to Debian) carries its changelog as changelog.gz.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog ${CMAKE_BINARY_DIR}/changelog)
  file(WRITE ${changelog}
    "${HANDOFF_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION} of handoff_checks and kerv.\n\n"
    " -- ${HANDOFF_PACKAGE_CONTACT}  ${changelog_date}\n")
  execute_process(COMMAND ${HANDOFF_GZIP} -9nf ${changelog} RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip ${changelog} failed (${gzip_result})")
  endif()
  install(FILES ${changelog}.gz DESTINATION ${handoff_doc_dir})

  # A man page per program, from its --help and --version, compressed as Debian wants them.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  set(man_pages)
  handoff_man_page(handoff_checks "verify how kerv hands its run over to a newer copy of itself")
  handoff_man_page(kerv "send and poll messages between listeners, handing off to newer copies")
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME ${HANDOFF_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The handoff-checks authors")
set(CPACK_PACKAGE_CONTACT "${HANDOFF_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks of how kerv hands its run over to a newer copy")
# Lines that stay within 80 characters in a Debian control file, which indents them by one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "handoff_checks runs kerv.exe in throw-away home directories and checks how it"
  "hands its run over to a newer copy of itself, with a text, json or JUnit"
  "report. The package holds the reference kerv.exe too, which handoff_checks"
  "checks unless --kerv names another.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${HANDOFF_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${HANDOFF_PACKAGE_NAME}-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
