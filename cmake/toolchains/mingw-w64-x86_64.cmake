# Cross build of the Windows module for x86_64 with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The -posix compilers are the ones whose
# C++ runtime has std::thread; the unsuffixed ones use win32 threads.
# Tests run under Wine through scripts/wine-run.sh.
set(ZURARU_MINGW_TRIPLET x86_64-w64-mingw32)
set(ZURARU_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
