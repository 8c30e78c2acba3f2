# liblz4, which decompresses the LZ4 clusters of EROFS images read in part
# (tools/view/erofs_reader.cpp): the target veltocust_lz4, from Debian's
# liblz4-dev (liblz4-dev:arm64 for the cross build, which installs beside
# the host's). A cross build whose target has no .pc file takes the header
# and the target's library wherever the toolchain finds them.
if(TARGET veltocust_lz4)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 IMPORTED_TARGET liblz4)
add_library(veltocust_lz4 INTERFACE IMPORTED GLOBAL)
if(LZ4_FOUND)
  target_link_libraries(veltocust_lz4 INTERFACE PkgConfig::LZ4)
elseif(CMAKE_CROSSCOMPILING)
  find_path(VELTOCUST_LZ4_INCLUDE_DIR lz4.h REQUIRED)
  find_library(VELTOCUST_LZ4_LIBRARY NAMES lz4 liblz4.so.1 REQUIRED)
  target_include_directories(veltocust_lz4 INTERFACE ${VELTOCUST_LZ4_INCLUDE_DIR})
  target_link_libraries(veltocust_lz4 INTERFACE ${VELTOCUST_LZ4_LIBRARY})
else()
  message(FATAL_ERROR "liblz4 is not installed (Debian's liblz4-dev; scripts/install-deps.sh installs it)")
endif()
