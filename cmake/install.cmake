# Install rules: the headers, the library (with its import library on
# Windows), the kovhasp tool, and a package config, so that a host project's
# find_package(Kovhasp) gives Kovhasp::kovhasp.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kovhasp_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kovhasp)

install(TARGETS kovhasp EXPORT KovhaspTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kovhasp.h ${PROJECT_SOURCE_DIR}/include/kovhasp.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The tool finds the library beside it (Windows) or in ../lib.
if(NOT WIN32)
  set_target_properties(kovhasp-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS kovhasp-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT KovhaspTargets NAMESPACE Kovhasp:: DESTINATION ${kovhasp_config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KovhaspConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KovhaspConfig.cmake INSTALL_DESTINATION ${kovhasp_config_dir})
# The module name carries the whole version; hosts of one major version
# share the header's contract.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KovhaspConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KovhaspConfig.cmake ${PROJECT_BINARY_DIR}/KovhaspConfigVersion.cmake
  DESTINATION ${kovhasp_config_dir})
