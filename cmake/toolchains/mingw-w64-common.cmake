# Shared part of the MinGW-w64 toolchain files: set ZURARU_MINGW_TRIPLET and
# ZURARU_WINE_ARCH, then include this file.
set(CMAKE_SYSTEM_NAME Windows)
if(ZURARU_MINGW_TRIPLET MATCHES "^x86_64-")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER ${ZURARU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZURARU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZURARU_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZURARU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here (the tests) run under Wine, headless, in a
# Wine prefix of the project's own.
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE _zuraru_toolchain_dir)
cmake_path(GET _zuraru_toolchain_dir PARENT_PATH _zuraru_cmake_dir)
cmake_path(GET _zuraru_cmake_dir PARENT_PATH _zuraru_source_dir)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_zuraru_source_dir}/scripts/wine-run.sh ${ZURARU_WINE_ARCH})
