# The part that the Linux cross builds share (aarch64-linux-gnu.cmake,
# arm-linux-gnueabi.cmake): Debian's cross compilers for the triplet
# ZKNEW_CROSS_TRIPLET, headers and libraries only from its folder, and the
# test programs run under qemu-user, emulating ZKNEW_EMULATED_CPU.
#
# The emulator runs only the target's programs: whatever one of them
# starts (xdg-open, a shell script) is the host's own and runs natively.
# The programs are static, so the emulator needs no root folder of
# libraries; the test programs are linked against the target's shared
# libraries and find them in the cross compiler's folder (-L).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZKNEW_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZKNEW_CROSS_TRIPLET}-g++)

# Programs come from the host; headers and libraries only from the target.
set(CMAKE_FIND_ROOT_PATH /usr/${ZKNEW_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ZKNEW_EMULATOR} -cpu ${ZKNEW_EMULATED_CPU} -L /usr/${ZKNEW_CROSS_TRIPLET})

# A later core that the program's floating-point tests also run as
# (ZKNEW_LATER_EMULATED_CPU, where the toolchain file names one).
if(DEFINED ZKNEW_LATER_EMULATED_CPU)
  set(ZKNEW_LATER_CORE_EMULATOR
      ${ZKNEW_EMULATOR} -cpu ${ZKNEW_LATER_EMULATED_CPU} -L /usr/${ZKNEW_CROSS_TRIPLET})
endif()
