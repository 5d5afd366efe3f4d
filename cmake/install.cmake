# Install rules: the headers, the library (with its import library on
# Windows), the kovhasp tool with its manual page, a package config, so that
# a host project's find_package(Kovhasp) gives Kovhasp::kovhasp, and
# kovhasp.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kovhasp_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kovhasp)

install(TARGETS kovhasp kovscan EXPORT KovhaspTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kovhasp.h ${PROJECT_SOURCE_DIR}/include/kovhasp.hpp
  ${PROJECT_SOURCE_DIR}/include/kovscan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The tool finds the library beside it (Windows) or in ../lib (a system
# package builds with CMAKE_SKIP_RPATH: the loader looks there anyway).
if(KOVHASP_TOOLS)  # the tool and its manual page
if(NOT WIN32)
  set_target_properties(kovhasp-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS kovhasp-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/tools/kovhasp/kovhasp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
endif()

# kovhasp.pc names its prefix relative to itself, so an unpacked or
# relocated tree works as well as the installed one.
file(RELATIVE_PATH kovhasp_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
if(WIN32)
  get_target_property(kovhasp_link_name kovhasp OUTPUT_NAME)
else()
  set(kovhasp_link_name kovhasp)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovhasp.pc.in ${PROJECT_BINARY_DIR}/kovhasp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kovhasp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# kovscan.pc likewise, for the scan module.
if(WIN32)
  get_target_property(kovscan_link_name kovscan OUTPUT_NAME)
else()
  set(kovscan_link_name kovscan)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovscan.pc.in ${PROJECT_BINARY_DIR}/kovscan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kovscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT KovhaspTargets NAMESPACE Kovhasp:: DESTINATION ${kovhasp_config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KovhaspConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KovhaspConfig.cmake INSTALL_DESTINATION ${kovhasp_config_dir})
# What a host finds is the library: its version is the ABI's, which the
# module name carries whole; hosts of one major version share the header's
# contract.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KovhaspConfigVersion.cmake
  VERSION ${KOVHASP_ABI_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KovhaspConfig.cmake ${PROJECT_BINARY_DIR}/KovhaspConfigVersion.cmake
  DESTINATION ${kovhasp_config_dir})
