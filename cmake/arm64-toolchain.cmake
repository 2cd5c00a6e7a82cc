# Cross build for 64-bit ARM (Debian arm64) with Debian's cross compilers and
# the multiarch :arm64 development packages (scripts/build-static installs
# them for the static executable, scripts/cross arm64 for the test suite and
# the Debian package).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${arm64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arm64_triplet}-g++)
# g++'s note that the parameter passing of some types changed in GCC 9.1
# concerns only objects built before it; everything linked here is newer.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
# Multiarch: libraries and CMake packages live in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${arm64_triplet})

# The cross toolchain's own files first; multiarch paths are reached through
# CMAKE_LIBRARY_ARCHITECTURE. Programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${arm64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config sees only the arm64 .pc files (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${arm64_triplet}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Test programs (and gtest_discover_tests, which lists their tests at build
# time) run under user-mode QEMU.
find_program(QUORVANE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(QUORVANE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU_AARCH64})
else()
  # Nothing could list the tests of an arm64 test program at build time.
  set(QUORVANE_TESTS OFF CACHE BOOL "Build the test suite")
endif()
