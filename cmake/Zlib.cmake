# zlib, which deflates the report page's data block
# (tools/output/deflate.cpp) and with which the tests read it back: the
# target veltocust_zlib, from Debian's zlib1g-dev (zlib1g-dev:arm64 for the
# cross build, which installs beside the host's). A cross build whose
# target has no .pc file takes the header and the target's library
# wherever the toolchain finds them.
if(TARGET veltocust_zlib)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELTOCUST_ZLIB IMPORTED_TARGET zlib)
add_library(veltocust_zlib INTERFACE IMPORTED GLOBAL)
# zlib's archive, where its -dev package has one, is linked in, as nettle's
# is into the tool: one shared object fewer to map and bind at every start
# of the tool, whose one-path questions never deflate anything.
if(VELTOCUST_ZLIB_FOUND)
  find_library(VELTOCUST_ZLIB_ARCHIVE NAMES libz.a PATHS ${VELTOCUST_ZLIB_LIBDIR} NO_DEFAULT_PATH)
endif()
if(VELTOCUST_ZLIB_ARCHIVE)
  target_include_directories(veltocust_zlib INTERFACE ${VELTOCUST_ZLIB_INCLUDE_DIRS})
  target_link_libraries(veltocust_zlib INTERFACE ${VELTOCUST_ZLIB_ARCHIVE})
elseif(VELTOCUST_ZLIB_FOUND)
  target_link_libraries(veltocust_zlib INTERFACE PkgConfig::VELTOCUST_ZLIB)
elseif(CMAKE_CROSSCOMPILING)
  find_path(VELTOCUST_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
  find_library(VELTOCUST_ZLIB_LIBRARY NAMES z libz.so.1 REQUIRED)
  target_include_directories(veltocust_zlib INTERFACE ${VELTOCUST_ZLIB_INCLUDE_DIR})
  target_link_libraries(veltocust_zlib INTERFACE ${VELTOCUST_ZLIB_LIBRARY})
else()
  message(FATAL_ERROR "zlib is not installed (Debian's zlib1g-dev; scripts/install-deps.sh installs it)")
endif()
