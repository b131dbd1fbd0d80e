# Cross-compiles for 64-bit Arm Linux with Debian's cross compiler (its own C library and libstdc++
# for aarch64); GoogleTest comes from Debian's arm64 packages beside the build machine's
# (`scripts/setup aarch64`). The kernel runs every aarch64 program here under user-mode emulation
# (qemu-user-static's binfmt_misc handler), the tests and the programs they start alike, so that no
# test needs an emulator named in its command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Packages are looked for in the arm64 folders of multiarch (lib/aarch64-linux-gnu), never in the
# build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
