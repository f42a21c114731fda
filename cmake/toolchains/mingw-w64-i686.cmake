# Cross build of the Windows module for 32-bit x86 (i686) with MinGW-w64
# (Debian's g++-mingw-w64-i686-posix). CMAKE_SYSTEM_PROCESSOR tells the
# compiler options to use SSE2 arithmetic instead of x87, so the 32-bit
# module computes the same bytes as the 64-bit builds. Tests run under a
# 32-bit Wine prefix, which needs Debian's wine32:i386.
set(ZURARU_MINGW_TRIPLET i686-w64-mingw32)
set(ZURARU_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
