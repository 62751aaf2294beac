# Cross build of the Linux program for 32-bit ARM with hardware floating
# point (armhf): the 32-bit Raspberry Pi OS on a Raspberry Pi 2 or later.
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Debian's g++-arm-linux-gnueabihf targets ARMv7-A with VFPv3-D16 and
# Thumb-2, and so do the C and C++ libraries that the static program
# carries: the ARMv6 boards (Raspberry Pi 1, Zero, Zero W) cannot run it.
# The tests run under qemu-arm as a Cortex-A7, the Raspberry Pi 2's core.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZKNEW_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZKNEW_EMULATOR qemu-arm-static)
set(ZKNEW_EMULATED_CPU cortex-a7)
# Its C library has no start file for a static position-independent
# program (rcrt1.o): the release program is linked plain static.
set(ZKNEW_STATIC_LINK_OPTION -static)
# The tarball's name: zknew-VERSION-linux-armhf.tar.gz.
set(ZKNEW_LINUX_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
