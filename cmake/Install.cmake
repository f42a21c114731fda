# Installation: headers, the module (with soname), the static C++ library,
# the tool, the default model, a CMake package and pkg-config files; and a
# Debian package of all of it through CPack.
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
# The static library's image reader needs Leptonica and libpng at link time.
if(ZURARU_IMAGE_INPUT)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Leptonica.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zuraru COMPONENT dev)
  set(ZURARU_PC_REQUIRES "lept libpng")
else()
  set(ZURARU_PC_REQUIRES "")
endif()
set(ZURARU_PC_LIBS "-lpthread")

foreach(pc zuraru zuraru-handle zuraru++)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

if(TARGET zuraru_tool)
  install(TARGETS zuraru_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
foreach(model_file nondigit.lib README.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/models/${model_file})
    install(FILES ${PROJECT_SOURCE_DIR}/models/${model_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/zuraru COMPONENT runtime)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME zuraru)
set(CPACK_PACKAGE_VENDOR "zuraru developers")
set(CPACK_PACKAGE_CONTACT "zuraru developers <zuraru@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
