# Cross build for 64-bit Arm (Debian multiarch: crossbuild-essential-arm64 and the :arm64
# development packages). Qt's host tools moc, uic and rcc are the build machine's own ones
# (qtbase5-dev-tools), which the arm64 Qt packages' CMake files point at.
#   cmake -S . -B out/build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Multiarch libraries and headers live in /usr/lib/aarch64-linux-gnu and /usr/include, outside
# the root path: search both, the architecture directory first.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run through the emulator (ctest, add_test with a target). The emulated programs
# take their loader and C library from the multiarch packages (libc6:arm64, pulled in by the
# arm64 Qt packages), i.e. from "/": with "-L /usr/aarch64-linux-gnu" the loader of the
# cross-compiler's C library would load the multiarch libc.so.6 of another build, and the first
# pthread_create then loops for ever.
find_program(QUORIN_QEMU_AARCH64 qemu-aarch64)
if(QUORIN_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORIN_QEMU_AARCH64} -L /)
endif()
