# Which system the build is for, decided here once. HANDOFF_PLATFORM names the family of the
# platform files (posix or windows) and the folder of base's platform headers; a build for Linux
# also takes the -linux files, which hold what only Linux has. handoff_platform_sources() adds a
# concept's files for this system, so that no other CMakeLists asks which system this is for them.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(HANDOFF_PLATFORM windows)
  set(HANDOFF_PLATFORM_SUFFIXES windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(HANDOFF_PLATFORM posix)
  set(HANDOFF_PLATFORM_SUFFIXES posix linux)
else()
  message(FATAL_ERROR "handoff-checks builds for Linux and Windows, not for ${CMAKE_SYSTEM_NAME}")
endif()

# handoff_platform_sources(<target> <concept>...): adds each <concept>-<suffix>.cpp (or .c, for the
# programs in C) of this system's suffixes that exists in the calling folder. A concept that only another system has adds
# nothing; a concept with no platform file at all is a mistake and stops the configuration.
function(handoff_platform_sources target)
  foreach(concept IN LISTS ARGN)
    set(found FALSE)
    foreach(suffix IN LISTS HANDOFF_PLATFORM_SUFFIXES)
      foreach(extension cpp c)
        set(file ${CMAKE_CURRENT_SOURCE_DIR}/${concept}-${suffix}.${extension})
        if(EXISTS ${file})
          target_sources(${target} PRIVATE ${file})
          set(found TRUE)
        endif()
      endforeach()
    endforeach()
    if(NOT found)
      file(GLOB elsewhere ${CMAKE_CURRENT_SOURCE_DIR}/${concept}-*.cpp
                          ${CMAKE_CURRENT_SOURCE_DIR}/${concept}-*.c)
      if(NOT elsewhere)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} has no platform file of ${concept}")
      endif()
    endif()
  endforeach()
endfunction()
