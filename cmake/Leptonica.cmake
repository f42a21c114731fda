# zuraru::leptonica: Leptonica through its CMake package or, failing that,
# pkg-config. Global so that the tools and tests that write images use the
# same one. Included from the library and from the installed package's
# configuration, whichever comes first.
if(NOT TARGET zuraru::leptonica)
  find_package(Leptonica CONFIG QUIET)
  if(Leptonica_FOUND)
    set_target_properties(leptonica PROPERTIES IMPORTED_GLOBAL TRUE)
    add_library(zuraru::leptonica ALIAS leptonica)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LEPTONICA REQUIRED IMPORTED_TARGET GLOBAL lept)
    add_library(zuraru::leptonica ALIAS PkgConfig::LEPTONICA)
  endif()
endif()
