# Installation: headers, the module (with soname), the static C++ library,
# the tool with its manual page, the default model, a CMake package and
# pkg-config files. debian/ splits an installation into Debian packages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zuraru DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS zuraruVovodez zuraru_handle zuraru zuraru_options EXPORT zuraruTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zuraruTargets NAMESPACE zuraru:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zuraru COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/zuraruConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zuraruConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zuraru)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zuraruConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zuraruConfig.cmake ${PROJECT_BINARY_DIR}/zuraruConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zuraru COMPONENT dev)
# The static library's image reader needs Leptonica and libpng at link time,
# and the library threads.
if(ZURARU_IMAGE_INPUT)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Leptonica.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zuraru COMPONENT dev)
  set(ZURARU_PC_REQUIRES "lept libpng")
else()
  set(ZURARU_PC_REQUIRES "")
endif()
set(ZURARU_PC_LIBS "-pthread")
if(CMAKE_DL_LIBS)
  string(APPEND ZURARU_PC_LIBS " -l${CMAKE_DL_LIBS}")
endif()

# The pkg-config files name the prefix relative to their own folder, so that
# an installed tree can be moved (a multiarch libdir is one level deeper).
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
  OUTPUT_VARIABLE zuraru_pc_prefix)
string(REGEX REPLACE "/$" "" zuraru_pc_prefix "${zuraru_pc_prefix}")
foreach(pc zuraru zuraru-handle zuraru++)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

if(TARGET zuraru_tool)
  install(TARGETS zuraru_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
foreach(model_file nondigit.lib nondigit.rejection nondigit.second nondigit.field README.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/models/${model_file})
    install(FILES ${PROJECT_SOURCE_DIR}/models/${model_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/zuraru COMPONENT runtime)
  endif()
endforeach()

# The tool's manual page, where help2man is there to write it (the Debian
# packages need it) and the tool can run on the building machine.
find_program(ZURARU_HELP2MAN help2man)
if(TARGET zuraru_tool AND ZURARU_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(zuraru_man_page ${PROJECT_BINARY_DIR}/zuraru.1)
  add_custom_command(OUTPUT ${zuraru_man_page}
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/man-page.sh ${ZURARU_HELP2MAN} $<TARGET_FILE_DIR:zuraru_tool>
            ${CMAKE_INSTALL_FULL_DATADIR}/zuraru/nondigit.lib ${PROJECT_VERSION} ${zuraru_man_page}
    DEPENDS zuraru_tool ${PROJECT_SOURCE_DIR}/cmake/man-page.sh
    COMMENT "Writing the manual page of the tool" VERBATIM)
  add_custom_target(zuraru_man_page ALL DEPENDS ${zuraru_man_page})
  install(FILES ${zuraru_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  if(ZURARU_BUILD_TESTS)
    add_test(NAME man_page_shows_the_class_characters
             COMMAND ${PROJECT_SOURCE_DIR}/tests/tools/check_man_page.sh ${zuraru_man_page})
  endif()
endif()
