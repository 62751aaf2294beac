# Cross build of the Windows program: a 32-bit PE executable made with
# Debian's mingw-w64, the one the zip ships.
#
#   cmake -S . -B build/win32-release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# The win32 thread model: its run-time library calls only what Windows 95
# offers, where the POSIX thread model links winpthreads, which imports
# functions of later Windows versions (GetTickCount64 and others) and would
# keep the program from loading on the systems its platform guard is for.
# The executable is linked statically, so that it needs no MinGW DLL beside
# it, only the system's own.  mingw-w64-i686-posix.cmake builds the test
# programs, which need the POSIX thread model.  The presets build both for
# size (MinSizeRel): a run costs its process start, not the program's own
# code, and under Wine the smaller program runs as fast (bench/wine-run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(ZKNEW_THREAD_MODEL win32)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs come from the host; headers and libraries only from the target.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under Wine, through a wrapper that uses the Wine
# prefix the test run has prepared (or a throw-away one of its own).
get_filename_component(_zknew_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_zknew_source_dir}/tests/wine/emulator")
