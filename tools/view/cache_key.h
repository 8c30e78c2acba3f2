// The name a raw image file's extraction is kept under in the cache.
#ifndef VELTOCUST_TOOL_VIEW_CACHE_KEY_H
#define VELTOCUST_TOOL_VIEW_CACHE_KEY_H

#include <sys/stat.h>

#include <string>

namespace vctool {

// A regular file is known by what no user can set: its device, inode and
// inode generation (0 where the file system keeps none), size, and
// modification and change times (writing or touching it moves the change
// time). Each of them, to the nanosecond, changes the key.
std::string FileCacheKey(const struct stat& status, unsigned generation);

}  // namespace vctool

#endif
