# Read by CPack before it makes each package (CPACK_PROJECT_CONFIG_FILE): which programs go in.
# The .deb takes what `cmake --install` puts in place, the dynamic programs among it; the .tar.gz
# takes the same but for the programs, which are the static ones (cmake/StaticPrograms.cmake): the
# rest of the install (component Unspecified), then the static_programs component, which a full
# install leaves out.

if(CPACK_GENERATOR STREQUAL "TGZ")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build_dir} ${project} Unspecified /
                                   ${build_dir} ${project} static_programs /)
endif()
