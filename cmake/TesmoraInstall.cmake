# Install rules: the public header, the shared library (with its soname link
# chain), a relocatable CMake package giving tesmora::tesmora, and a pkg-config
# file.  `cmake --install BUILD [--prefix DIR]` puts them in place.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESMORA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tesmora"
    CACHE STRING "Where the CMake package files go, relative to the prefix")

install(TARGETS tesmora EXPORT tesmoraTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tesmora.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT tesmoraTargets
  NAMESPACE tesmora::
  FILE tesmoraTargets.cmake
  DESTINATION ${TESMORA_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tesmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tesmoraConfig.cmake
  INSTALL_DESTINATION ${TESMORA_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tesmoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tesmoraConfig.cmake
  ${PROJECT_BINARY_DIR}/tesmoraConfigVersion.cmake
  DESTINATION ${TESMORA_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix the files are installed under, which
# `cmake --install --prefix` may change after configuring, so it is written
# when installing.
install(CODE "
  set(TESMORA_PC_TEMPLATE [[${CMAKE_CURRENT_LIST_DIR}/tesmora.pc.in]])
  set(TESMORA_PC_WORK_DIR [[${PROJECT_BINARY_DIR}/pkgconfig]])
  set(TESMORA_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(TESMORA_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(TESMORA_PC_VERSION [[${PROJECT_VERSION}]])
  set(TESMORA_PC_DESCRIPTION [[${PROJECT_DESCRIPTION}]])")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TesmoraPkgConfig.cmake)

# The scan host finds the installed module through its run path ../lib.
if(TARGET tesmora-scan)
  install(TARGETS tesmora-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
