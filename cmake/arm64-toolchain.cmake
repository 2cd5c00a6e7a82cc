# Cross build for 64-bit ARM (Debian arm64) with Debian's cross compilers and
# the multiarch :arm64 development packages (scripts/cross arm64 installs
# them for the test suite and the Debian package, scripts/build-static for
# the static executable).
set(cross_triplet aarch64-linux-gnu)
set(cross_processor aarch64)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
