# Installing the library for hosts: the public headers, the shared libraries
# a host runs with (the library, its platform and its two companions), the
# tobrix tool, a pkg-config file and a CMake package giving tobrix::tobrix.
#
# Headers: tobrix.h, tobrix_frame.h and tobrix/dbg.h at the top of the
# include folder; the platform headers, which tobrix.h includes as
# <platform/...>, under tobrix/ so that their generic folder name stays out
# of the system's include folder.
include(CMakePackageConfigHelpers)

set(tobrix_platform_includedir ${CMAKE_INSTALL_INCLUDEDIR}/tobrix)
set(tobrix_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tobrix)

install(FILES ${CMAKE_SOURCE_DIR}/include/tobrix.h ${CMAKE_SOURCE_DIR}/include/tobrix_frame.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/companions/dbg/include/tobrix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/platform DESTINATION ${tobrix_platform_includedir})

# The Video Breakout filter comes along as a dependency of the library, which
# loads it; hosts do not build against it.
install(TARGETS tobrix tobrixplatform tobrixdbg tobrixbreakout tobrixbreakout_interface EXPORT tobrixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${tobrix_platform_includedir})
install(TARGETS tobrix_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT tobrixTargets NAMESPACE tobrix:: DESTINATION ${tobrix_cmakedir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tobrixConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/tobrixConfig.cmake INSTALL_DESTINATION ${tobrix_cmakedir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tobrixConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tobrixConfig.cmake ${CMAKE_BINARY_DIR}/tobrixConfigVersion.cmake
        DESTINATION ${tobrix_cmakedir})

# The pkg-config file names its folders from its own place, so the tree may
# be installed under any prefix (cmake --install --prefix) or moved.
set(tobrix_pkgconfigdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH tobrix_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${tobrix_pkgconfigdir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" tobrix_pc_to_prefix ${tobrix_pc_to_prefix})
configure_file(${CMAKE_CURRENT_LIST_DIR}/tobrix.pc.in ${CMAKE_BINARY_DIR}/tobrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tobrix.pc DESTINATION ${tobrix_pkgconfigdir})
