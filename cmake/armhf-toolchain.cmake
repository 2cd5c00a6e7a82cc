# Cross build for 32-bit ARM (Debian armhf) with Debian's cross compilers and
# the multiarch :armhf development packages (scripts/cross armhf installs
# them for the test suite and the Debian package, scripts/build-static for
# the static executable).
set(cross_triplet arm-linux-gnueabihf)
set(cross_processor arm)
set(cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
