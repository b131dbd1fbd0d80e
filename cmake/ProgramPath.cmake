# Where the built programs find each other. The path of a program is fixed in another when it is
# built, as the text of a C string literal; the Windows build's programs run under Wine, which shows
# the build machine's root as drive Z:, so there it is a drive-letter path with backslashes.

# handoff_windows_path(<var> <absolute path>): the path as the Windows programs name it, with its
# backslashes doubled for a C string literal.
function(handoff_windows_path var path)
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "handoff_windows_path: '${path}' is not absolute")
  endif()
  string(REPLACE "/" "\\\\" windows_path "Z:${path}")
  set(${var} "${windows_path}" PARENT_SCOPE)
endfunction()

# handoff_program_path(<var> <executable target>): the path of the target's program as the C string
# literal's content that names it in another program of this build.
function(handoff_program_path var target)
  if(NOT WIN32)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  # Generator expressions give the path only at generation time, too late to rewrite it: it is put
  # together from the properties that make it (single-configuration generators only).
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    else()
      get_target_property(dir ${target} BINARY_DIR)
    endif()
  endif()
  handoff_program_file_name(name ${target})
  handoff_windows_path(path "${dir}/${name}")
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# handoff_program_file_name(<var> <executable target>): the file name of the target's program, put
# together from the properties that make it, for where a generator expression cannot serve.
function(handoff_program_file_name var target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix "${CMAKE_EXECUTABLE_SUFFIX}")
  endif()
  set(${var} "${name}${suffix}" PARENT_SCOPE)
endfunction()
