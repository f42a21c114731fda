# Warnings and the floating-point rules that keep results identical on every
# build: no contraction into fused multiply-add unless the code asks for it,
# no fast-math, and SSE2 arithmetic instead of x87 on 32-bit x86.
add_library(zuraru_options INTERFACE)
target_compile_options(zuraru_options INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -ffp-contract=off>)
# Nothing of the building machine in what is built: the source and build
# folders appear as relative paths in debug information and __FILE__ (the
# later, more specific map wins). For this build only: the installed
# package's consumers must not receive these folders.
target_compile_options(zuraru_options INTERFACE
  $<BUILD_INTERFACE:$<$<C_COMPILER_ID:GNU,Clang>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                                                 -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>
                    $<$<CXX_COMPILER_ID:GNU,Clang>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                                                   -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  target_compile_options(zuraru_options INTERFACE -msse2 -mfpmath=sse)
endif()

# GCC leaves float-cast-overflow out of -fsanitize=undefined, so it is named:
# a float that does not fit the integer it is converted to is an error here.
if(ZURARU_SANITIZE STREQUAL "address")
  set(zuraru_sanitize_flags -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
elseif(ZURARU_SANITIZE STREQUAL "thread")
  set(zuraru_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ZURARU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZURARU_SANITIZE must be address, thread or empty")
endif()
# Clang links a sanitizer's runtime into executables only, so a shared
# module built with one keeps its references to the runtime undefined.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (zuraru_sanitize_flags OR ZURARU_BUILD_FUZZERS))
  set(zuraru_sanitizer_runtime_in_executable ON)
endif()
if(zuraru_sanitize_flags)
  add_compile_options(${zuraru_sanitize_flags})
  add_link_options(${zuraru_sanitize_flags})
endif()

# Fuzzing: every target gets libFuzzer's coverage hooks with AddressSanitizer
# and UndefinedBehaviorSanitizer; only the fuzz targets link libFuzzer's
# driver (-fsanitize=fuzzer, added in fuzz/). Comparison tracing is left
# out: it made the pixel loops seven times slower (a recognition fuzzer went
# from 182 to 24 runs a second) and reached no more coverage in a minute.
if(ZURARU_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZURARU_BUILD_FUZZERS needs clang (libFuzzer); use the preset \"fuzz\"")
  endif()
  if(NOT ZURARU_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZURARU_BUILD_FUZZERS brings its own sanitizers; leave ZURARU_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-sanitize-coverage=trace-cmp -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# The sanitizers' source locations are the paths the compiler was given, and
# no prefix map reaches them: instrumented builds give the compiler the
# source tree's paths relative to the build folder (before any launcher of
# the user's own).
if(zuraru_sanitize_flags OR ZURARU_BUILD_FUZZERS)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/relative_paths.sh ${PROJECT_SOURCE_DIR}
                                        ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endforeach()
endif()
