# The toolchain file of every cross build with Debian's cross compilers and
# multiarch development packages: -DCMAKE_TOOLCHAIN_FILE=<this file>
# -DQUORVANE_ARCH=<Debian architecture>, whose triplet, processor and QEMU
# come from the table in cmake/architectures (scripts/cross installs the
# packages for the test suite and the Debian package, scripts/build-static
# for the static executable).
if(NOT QUORVANE_ARCH)
  message(FATAL_ERROR "a cross build names its Debian architecture: -DQUORVANE_ARCH=armhf")
endif()
# try_compile's own projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_ARCH)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures cross_rows REGEX "^${QUORVANE_ARCH}[ \t]")
if(NOT cross_rows)
  message(FATAL_ERROR "cmake/architectures has no architecture ${QUORVANE_ARCH}")
endif()
string(REGEX REPLACE "[ \t]+" ";" cross_row "${cross_rows}")
list(GET cross_row 1 cross_triplet)
list(GET cross_row 2 cross_processor)
list(GET cross_row 3 cross_qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})

set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
# g++'s notes that the parameter passing of some types changed in GCC 7.1
# (arm) and 9.1 (aarch64) concern only objects built before them; everything
# linked here is newer.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
# Multiarch: libraries and CMake packages live in /usr/lib/<triplet>.
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_triplet})

# The cross toolchain's own files first; multiarch paths are reached through
# CMAKE_LIBRARY_ARCHITECTURE. Programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config sees only the architecture's .pc files (and the
# architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${cross_triplet}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Test programs (and gtest_discover_tests, which lists their tests at build
# time) run under user-mode QEMU. The programs a test starts itself, such as
# the quorvane binary, need binfmt_misc to hand them to QEMU.
find_program(QUORVANE_QEMU NAMES ${cross_qemu} ${cross_qemu}-static)
if(QUORVANE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_QEMU})
else()
  # Nothing could list the tests of a cross-built test program at build time.
  set(QUORVANE_TESTS OFF CACHE BOOL "Build the test suite")
endif()
