# Cross build for 32-bit ARM (Debian armhf) with Debian's cross compilers and
# the multiarch :armhf development packages (scripts/cross-armhf installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(armhf_triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${armhf_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${armhf_triplet}-g++)
# g++'s note that the parameter passing of some types changed in GCC 7.1
# concerns only objects built before it; everything linked here is newer.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
# Multiarch: libraries and CMake packages live in /usr/lib/arm-linux-gnueabihf.
set(CMAKE_LIBRARY_ARCHITECTURE ${armhf_triplet})

# The cross toolchain's own files first; multiarch paths are reached through
# CMAKE_LIBRARY_ARCHITECTURE. Programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${armhf_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config sees only the armhf .pc files (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${armhf_triplet}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Test programs (and gtest_discover_tests, which lists their tests at build
# time) run under user-mode QEMU. The programs a test starts itself, such as
# the quorvane binary, need binfmt_misc to hand ARM executables to QEMU.
find_program(QUORVANE_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(QUORVANE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU_ARM})
else()
  # Nothing could list the tests of an ARM test program at build time.
  set(QUORVANE_TESTS OFF CACHE BOOL "Build the test suite")
endif()
