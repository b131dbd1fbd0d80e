# What `cmake --install` puts in place, in the layout of cmake/InstallLayout.cmake: handoff_checks
# in bin, the reference kerv.exe and the recorder of the contract checks in the helper folder and
# the faulty kerv of the self-test in its faulty/ subfolder, the CMake package that lets another project add the checks to its CTest, and
# the README with the licence text (share/doc/handoff-checks on
# Linux, where "copyright" is Debian's name for it; the top of the unpacked folder on Windows).
# A packaged build (HANDOFF_PACKAGING) also makes the man page from the program's --help and the
# packages: a .deb and a .tar.gz on Linux, a .zip on Windows, each of the version project() sets,
# which --version prints, and the same bytes from any folder (see cmake/Reproducible.cmake). The
# .tar.gz holds static programs, for Linux systems older than the build machine.

set(HANDOFF_PACKAGE_CONTACT "The handoff-checks authors <handoff-checks@example.org>" CACHE STRING
    "Who answers for the packages, as name <address> (the .deb's Maintainer)")
# Directories that install and the packages make are readable by all, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs are an install component of their own, which the .tar.gz takes in their static
# form (see below).
install(TARGETS handoff_checks_installed EXPORT handoff-checks-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
handoff_install_helper(kerv COMPONENT programs)
handoff_install_helper(faulty_kerv SUBDIR faulty COMPONENT programs)
handoff_install_helper(recorder COMPONENT programs)

# find_package(handoff-checks CONFIG): the imported handoff-checks::handoff_checks and
# handoff_checks_add_tests, which the project's own CTest registration uses too.
set(handoff_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${HANDOFF_PACKAGE_NAME})
install(EXPORT handoff-checks-targets NAMESPACE handoff-checks:: DESTINATION ${handoff_cmake_dir})
include(CMakePackageConfigHelpers)
# The program runs for a consumer of any pointer size.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/handoff-checks-config-version.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/package/handoff-checks-config.cmake cmake/package/HandoffChecksTests.cmake
              ${CMAKE_BINARY_DIR}/handoff-checks-config-version.cmake
        DESTINATION ${handoff_cmake_dir})

if(WIN32)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  set(handoff_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${HANDOFF_PACKAGE_NAME})
  install(FILES README.md DESTINATION ${handoff_doc_dir})
  install(FILES LICENSE DESTINATION ${handoff_doc_dir} RENAME copyright)
endif()

if(HANDOFF_PACKAGING)
  include(cmake/Reproducible.cmake)
endif()

# handoff_checks(1), installed by every build that can make it: help2man runs the program, so not
# a build for another system; a packaged build requires it.
if(NOT WIN32)
  find_program(HANDOFF_HELP2MAN help2man)
  find_program(HANDOFF_GZIP gzip)
endif()
if(NOT WIN32 AND HANDOFF_HELP2MAN AND HANDOFF_GZIP AND (HANDOFF_PACKAGING OR NOT CMAKE_CROSSCOMPILING))
  # handoff_checks(1), from its --help and --version with the sections that --help has no room for
  # (src/checks/handoff_checks.h2m), dated as the commit in a packaged build (and wherever
  # SOURCE_DATE_EPOCH is set, which help2man reads itself). help2man runs the program through the
  # shell, so it is named from its own folder: a build folder whose path holds a space or a quote
  # would split the command.
  set(page ${CMAKE_BINARY_DIR}/man/handoff_checks.1)
  set(man_page_date "")
  if(DEFINED HANDOFF_SOURCE_DATE_EPOCH)
    set(man_page_date SOURCE_DATE_EPOCH=${HANDOFF_SOURCE_DATE_EPOCH})
  endif()
  set(include_file ${PROJECT_SOURCE_DIR}/src/checks/handoff_checks.h2m)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env ${man_page_date}
            ${HANDOFF_HELP2MAN} --no-info --section=1 --include=${include_file}
            "--name=verify how kerv hands its run over to a newer copy of itself"
            --output=${page} ./$<TARGET_FILE_NAME:handoff_checks_installed>
    COMMAND ${HANDOFF_GZIP} -9nf ${page}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:handoff_checks_installed>
    DEPENDS handoff_checks_installed ${include_file}
    COMMENT "Making the man page of handoff_checks"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT WIN32 AND NOT HANDOFF_PACKAGING)
  message(STATUS "No man page: help2man and gzip make it (scripts/setup installs them)")
endif()

if(NOT HANDOFF_PACKAGING)
  return()
endif()

if(NOT WIN32)
  if(NOT HANDOFF_HELP2MAN OR NOT HANDOFF_GZIP)
    message(FATAL_ERROR "help2man and gzip make the man page and the changelog: run scripts/setup")
  endif()
  # A package of its own making (a native one, to Debian) carries its changelog as changelog.gz,
  # dated as the commit it is built from.
  handoff_source_date(changelog_date "%a, %d %b %Y %H:%M:%S +0000")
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

  # The .tar.gz's programs: the same, static (cmake/StaticPrograms.cmake), in a component that
  # only that package takes (cmake/PackageContents.cmake), so that `cmake --install` and the .deb
  # keep the dynamic ones.
  install(TARGETS handoff_checks_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT static_programs EXCLUDE_FROM_ALL)
  handoff_install_helper(kerv_static COMPONENT static_programs EXCLUDE_FROM_ALL)
  handoff_install_helper(faulty_kerv_static SUBDIR faulty COMPONENT static_programs EXCLUDE_FROM_ALL)
  handoff_install_helper(recorder_static COMPONENT static_programs EXCLUDE_FROM_ALL)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageContents.cmake)
endif()

set(CPACK_PACKAGE_NAME ${HANDOFF_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The handoff-checks authors")
set(CPACK_PACKAGE_CONTACT "${HANDOFF_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks of how kerv hands its run over to a newer copy")
# Lines that stay within 80 characters in a Debian control file, which indents them by one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "handoff_checks runs kerv.exe in throw-away home directories and checks how it"
  "hands its run over to a newer copy of itself, with a text, json or JUnit"
  "report. The package holds the reference kerv.exe too, in a folder of its own"
  "off the PATH, which handoff_checks checks unless --kerv names another. A CMake"
  "package adds each check to a project's CTest.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Each package is named for the processor that its programs are built for, which a cross build
# does not share with the build machine: the archives by the processor's own name, the .deb by
# Debian's (handoff-checks_VERSION_arm64.deb), which is also the architecture its control file
# gives.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
      ${HANDOFF_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  # Debian's names of the processors.
  set(debian_architecture_of_x86_64 amd64)
  set(debian_architecture_of_aarch64 arm64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture_of_${CMAKE_SYSTEM_PROCESSOR}})
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture is known for the processor ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME
      ${HANDOFF_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
handoff_reproducible_packages()
include(CPack)
