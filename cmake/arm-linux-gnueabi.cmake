# Cross build of the Linux program for 32-bit ARM: the 32-bit Raspberry Pi
# OS on every Pi, the ARMv6 boards (Pi 1, Zero, Zero W) as well as the Pi 2,
# 3, 4, 5 and Zero 2 W.  Its tarball is named armhf, which is what that
# system calls itself (dpkg --print-architecture).
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
#
# The compiler is Debian's armel one, g++-arm-linux-gnueabi.  Debian's armhf
# compiler will not do: its C and C++ libraries, which the static program
# carries, are ARMv7-A with Thumb-2 and die with SIGILL on the Pi 1's
# ARM1176, whatever the program's own code is built for.  The armel
# libraries are ARMv5TE, which every ARMv6 core runs.  The program's own
# code is for the ARM1176: ARMv6 in ARM state (-march=armv6 -marm), tuned
# for that core, with its VFPv2 floating point (-mfpu=vfp), which every Pi
# has, and with floating-point arguments in integer registers as the armel
# libraries take them (-mfloat-abi=softfp).  So the guarded call and the
# numeric setting reach FPSCR with the processor's own instructions, as on
# the other ARM builds.  The program is static: the float convention of
# the system's own libraries (hard-float on the Raspberry Pi OS) does not
# matter to it.  The other way, a compiler of our own for ARMv6 with hard
# floating point (crosstool-NG, or the Raspberry Pi's own), would be one
# more toolchain to build and keep, for no gain: softfp computes with the
# same VFP instructions and only passes arguments otherwise.
#
# The tests run under qemu-arm as an ARM1176, the oldest core the program
# is for, and its floating-point tests also as a Cortex-A7, the Pi 2's
# core, where FPSCR lets other bits be set.  The emulator does not stop
# every later instruction, so the package test also holds the program's
# build attributes (readelf -A) to ARMv6 without Thumb-2 or NEON.
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(ZKNEW_CROSS_TRIPLET arm-linux-gnueabi)
set(ZKNEW_EMULATOR qemu-arm-static)
set(ZKNEW_EMULATED_CPU arm1176)
set(ZKNEW_LATER_EMULATED_CPU cortex-a7)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm -mtune=arm1176jzf-s -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
# Its C library has no start file for a static position-independent
# program (rcrt1.o): the release program is linked plain static.
set(ZKNEW_STATIC_LINK_OPTION -static)
# The tarball's name: zknew-VERSION-linux-armhf.tar.gz.
set(ZKNEW_LINUX_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
