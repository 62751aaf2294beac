# Cross build of the Windows test programs: the same target as
# mingw-w64-i686.cmake, with the compilers of the POSIX thread model, which
# GoogleTest needs (std::mutex).
#
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686-posix.cmake
#
# Such a build tree runs the unit tests under Wine; the program it tests
# end to end is built beside them with mingw-w64-i686.cmake (see the top
# CMakeLists.txt), so that the tests see the executable the zip ships.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(ZKNEW_THREAD_MODEL posix)
