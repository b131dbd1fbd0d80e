# Writes the source that defines support::CLI_EXE_PATH for a Windows program (cmake -P, run when
# the program is built): EXE is the executable's path as CMake gives it, OUT the source to write.
# Windows programs take a drive letter and backslashes; a path under the build machine's own root,
# as a cross build gives it, is reached through Wine's drive Z:, which maps that root.
if(EXE MATCHES "^/")
  set(EXE "Z:${EXE}")
endif()
string(REPLACE "/" "\\" windows_path "${EXE}")
string(REGEX REPLACE "\\\\+$" "" windows_path "${windows_path}")
string(REPLACE "\\" "\\\\" literal "${windows_path}")
string(REPLACE "\"" "\\\"" literal "${literal}")
file(WRITE "${OUT}.new" "#include \"support/fixtures.h\"\n\n"
  "// Written by the build (cmake/WriteCliExePath.cmake).\n"
  "namespace support {\n"
  "constinit const std::string_view CLI_EXE_PATH{\"${literal}\"};\n"
  "}  // namespace support\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
