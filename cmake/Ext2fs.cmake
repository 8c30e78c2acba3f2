# libext2fs (e2fsprogs), which reads the names of an ext4 image's folders as
# debugfs does: the target veltocust_ext2fs. Debian's libext2fs-dev cannot
# be installed for two architectures at once, so a cross build that has no
# .pc file of its target takes the headers under the shared /usr/include
# (the same for every architecture) and the target's run-time library
# (libext2fs2:ARCH and comerr-dev:ARCH, which install beside the host's).
if(TARGET veltocust_ext2fs)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(EXT2FS IMPORTED_TARGET ext2fs)
add_library(veltocust_ext2fs INTERFACE IMPORTED GLOBAL)
if(EXT2FS_FOUND)
  target_link_libraries(veltocust_ext2fs INTERFACE PkgConfig::EXT2FS)
elseif(CMAKE_CROSSCOMPILING)
  find_path(VELTOCUST_EXT2FS_INCLUDE_DIR ext2fs/ext2fs.h REQUIRED)
  find_library(VELTOCUST_EXT2FS_LIBRARY NAMES ext2fs libext2fs.so.2 REQUIRED)
  find_library(VELTOCUST_COM_ERR_LIBRARY NAMES com_err libcom_err.so.2 REQUIRED)
  target_include_directories(veltocust_ext2fs INTERFACE ${VELTOCUST_EXT2FS_INCLUDE_DIR})
  target_link_libraries(veltocust_ext2fs INTERFACE ${VELTOCUST_EXT2FS_LIBRARY} ${VELTOCUST_COM_ERR_LIBRARY})
else()
  message(FATAL_ERROR "libext2fs is not installed (Debian's libext2fs-dev; scripts/install-deps.sh installs it)")
endif()
