# What `cmake --install` puts in place: the library, its header, a CMake
# package (find_package(Veltharix CONFIG) -> Veltharix::veltharix) and
# veltharix.pc. Tests and benchmarks are never installed.
include(CMakePackageConfigHelpers)
set(VELTHARIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veltharix)

install(TARGETS veltharix EXPORT VeltharixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELTHARIX_INCLUDE_DIR}/veltharix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VeltharixTargets NAMESPACE Veltharix:: DESTINATION ${VELTHARIX_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VeltharixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeltharixConfig.cmake INSTALL_DESTINATION ${VELTHARIX_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeltharixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeltharixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VeltharixConfigVersion.cmake DESTINATION ${VELTHARIX_CMAKE_DIR})

# A static library brings its thread dependency into every link, so -pthread
# goes to Libs there; a shared one has it recorded already (Libs.private, for
# pkg-config --static).
if(BUILD_SHARED_LIBS)
  set(VELTHARIX_PC_LIBS "")
  set(VELTHARIX_PC_LIBS_PRIVATE "-pthread")
else()
  set(VELTHARIX_PC_LIBS " -pthread")
  set(VELTHARIX_PC_LIBS_PRIVATE "")
endif()
# The prefix is found from the .pc file's own place, so that an install with
# `cmake --install --prefix DIR` (or a copied tree) still points at itself.
file(RELATIVE_PATH VELTHARIX_PC_UP /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(VELTHARIX_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(VELTHARIX_PC_${dir} \${prefix}/${CMAKE_INSTALL_${dir}})
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/veltharix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/veltharix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veltharix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
