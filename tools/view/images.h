// --image TARGET=FILE: an ext4 or EROFS partition image, raw or Android
// sparse, told apart by its magic numbers and extracted once, by Debian's
// own tools in sandboxes of their own, into a cache that later questions
// reuse.
#ifndef VELTOCUST_TOOL_VIEW_IMAGES_H
#define VELTOCUST_TOOL_VIEW_IMAGES_H

#include <stdexcept>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vctool {

// An image that cannot be used: the message names the file and the cause.
class ImageProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PreparedImage {
  std::string kind;  // "ext4", "EROFS", "Android sparse ext4", ...
  std::string tree;  // the extracted folder
  bool reused = false;  // found in the cache
};

// $XDG_CACHE_HOME/veltocust, or ~/.cache/veltocust. Throws ImageProblem
// when neither variable names an absolute folder.
std::string CacheFolder();

// Removes an extracted tree or the whole cache, folders the image closed
// (mode 0) included; links are removed, never followed. Returns the number
// of entries removed, as std::filesystem::remove_all does.
std::uintmax_t RemoveExtracted(const std::string& path, std::error_code& error);

// A super image of dynamic partitions, its partitions of one slot each
// extracted as a partition image is.
struct PreparedSuper {
  struct Partition {
    std::string name;  // "system", "vendor", ...: its mount point is / or /NAME
    std::string kind;  // "ext4", "EROFS"
    std::string tree;
  };
  char slot = 'a';
  std::string kind;  // "super" or "Android sparse super"
  std::vector<Partition> partitions;
  std::vector<std::string> leftOut;  // "NAME: why", for -v
  bool reused = false;
};

// The partitions of a super image that have mount points of their own.
bool IsMountedPartition(const std::string& name);

// Finds the super image in the cache or extracts it there: its metadata
// read and checked in a sandbox, the partitions of the slot (slot 'a' or
// 'b', or 0 for the one whose partitions have extents) copied out there,
// then each identified and extracted. Throws ImageProblem.
PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool progress);

// Finds the image in the cache or extracts it there. what names it in
// messages ("--image /vendor=vendor.img"); progress says how long a large
// extraction takes, on stderr. Throws ImageProblem.
PreparedImage PrepareImage(const std::string& file, const std::string& what, bool progress);

}  // namespace vctool

#endif
