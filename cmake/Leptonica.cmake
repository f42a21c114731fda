# zuraru::leptonica: Leptonica through its CMake package or, failing that,
# pkg-config. Global so that the tools and tests that write images use the
# same one. Included from the library and from the installed package's
# configuration, whichever comes first. A target of its own rather than an
# alias: the installed library names it, and the host's configuration
# makes it from whichever Leptonica the host has.
if(NOT TARGET zuraru::leptonica)
  find_package(Leptonica CONFIG QUIET)
  add_library(zuraru::leptonica INTERFACE IMPORTED GLOBAL)
  if(Leptonica_FOUND)
    set_target_properties(leptonica PROPERTIES IMPORTED_GLOBAL TRUE)
    target_link_libraries(zuraru::leptonica INTERFACE leptonica)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LEPTONICA REQUIRED IMPORTED_TARGET GLOBAL lept)
    target_link_libraries(zuraru::leptonica INTERFACE PkgConfig::LEPTONICA)
  endif()
endif()
