# Packaged builds are hardened as a distribution hardens its own packages. On Linux these are the
# flags that Debian's dpkg-buildflags gives with hardening=+all, written once here so that any
# system builds the same: fortified C library calls, a stack protector, full RELRO with immediate
# binding, position-independent executables, and a warning for __DATE__ and __TIME__, which would
# make two builds differ. On Windows, what the MinGW linker gives of the same: address space
# layout randomisation (a dynamic base, the high-entropy 64-bit range) and no-execute data.
# MinGW's fortify and stack protector would bring in libssp's DLL, and the .zip ships none.

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  return()
endif()

# Fortified calls need the optimiser, which a Debug build turns off (glibc then warns).
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
