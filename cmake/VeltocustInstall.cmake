# What `cmake --install` puts in place for consumers: the library and its
# headers (veltocust.h, and veltocust.hpp for C++), the host property stand-in, the tool when it is built, a CMake
# package (find_package(veltocust) -> veltocust::veltocust) and veltocust.pc.
#
# The installed library finds liblog through its run path (the folder the
# build found it in) and libhostprops through $ORIGIN.
include(CMakePackageConfigHelpers)

set(VELTOCUST_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veltocust)

install(TARGETS veltocust EXPORT veltocust-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/veltocust.h include/veltocust.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET veltocust_tool)
  get_target_property(tool_rpath veltocust_tool INSTALL_RPATH)
  if(NOT tool_rpath)
    # One run path for the build tree (the libraries in the folder above
    # tools/) and the installed tree (BINDIR/../LIBDIR): never edited at
    # install time, so never padded with an empty entry.
    file(RELATIVE_PATH tool_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(veltocust_tool PROPERTIES
      INSTALL_RPATH "$ORIGIN/${tool_to_lib};$ORIGIN/..;${ANDROID_LOG_LIBRARY_DIR}" BUILD_WITH_INSTALL_RPATH ON)
  endif()
  install(TARGETS veltocust_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT veltocust-targets
  NAMESPACE veltocust::
  FILE veltocustTargets.cmake
  DESTINATION ${VELTOCUST_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/veltocustConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/veltocustConfig.cmake
  INSTALL_DESTINATION ${VELTOCUST_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/veltocustConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/veltocustConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/veltocustConfigVersion.cmake
  DESTINATION ${VELTOCUST_CMAKE_PACKAGE_DIR})

# veltocust.pc finds its prefix from its own folder, so the installed tree
# can be moved (cmake --install --prefix DIR).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELTOCUST_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VELTOCUST_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(pc_dir "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH pc_to_prefix ${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(VELTOCUST_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(VELTOCUST_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELTOCUST_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VELTOCUST_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/veltocust.pc.in ${CMAKE_CURRENT_BINARY_DIR}/veltocust.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veltocust.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
