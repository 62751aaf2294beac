# Cross build of the Linux program for 64-bit ARM (aarch64, arm64): the
# Raspberry Pi 3, 4, 5 and Zero 2 W with the 64-bit Raspberry Pi OS.
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Debian's g++-aarch64-linux-gnu targets ARMv8-A; the tests run under
# qemu-aarch64 as a Cortex-A53, the oldest core of those boards.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZKNEW_CROSS_TRIPLET aarch64-linux-gnu)
set(ZKNEW_EMULATOR qemu-aarch64-static)
set(ZKNEW_EMULATED_CPU cortex-a53)
# The tarball's name: zknew-VERSION-linux-aarch64.tar.gz.
set(ZKNEW_LINUX_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
