# Finds the Android log library; Debian's android-liblog-dev keeps it apart
# from the system's libraries: the header under /usr/include/android, the
# library under /usr/lib/<triplet>/android.
#
# Defines the imported target Android::log and ANDROID_LOG_LIBRARY_DIR, the
# directory to embed as a run path.
find_path(ANDROID_LOG_INCLUDE_DIR NAMES android/log.h PATH_SUFFIXES android)
find_library(ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android NO_CMAKE_SYSTEM_PATH
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
if(NOT ANDROID_LOG_LIBRARY)
  find_library(ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AndroidLog
  REQUIRED_VARS ANDROID_LOG_LIBRARY ANDROID_LOG_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "install Debian's android-liblog-dev")

if(AndroidLog_FOUND AND NOT TARGET Android::log)
  get_filename_component(ANDROID_LOG_LIBRARY_DIR "${ANDROID_LOG_LIBRARY}" DIRECTORY)
  add_library(Android::log SHARED IMPORTED)
  set_target_properties(Android::log PROPERTIES
    IMPORTED_LOCATION "${ANDROID_LOG_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_LOG_INCLUDE_DIR}")
endif()
