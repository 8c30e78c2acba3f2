// --image TARGET=FILE: an ext4 or EROFS partition image, raw or Android
// sparse, told apart by its magic numbers and extracted once, by Debian's
// own tools in sandboxes of their own, into a cache that later questions
// reuse.
#ifndef VELTOCUST_TOOL_VIEW_IMAGES_H
#define VELTOCUST_TOOL_VIEW_IMAGES_H

#include <stdexcept>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "view/fd.h"

namespace vctool {

// An image that cannot be used: the message names the file and the cause.
class ImageProblem : public std::runtime_error {
 public:
  explicit ImageProblem(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The whole message, which what() would cut at a NUL that a name of the
  // image holds: print this one, escaped.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct PreparedImage {
  std::string kind;  // "ext4", "EROFS", "Android sparse ext4", ...
  std::string tree;  // the extracted folder, as messages name it
  Fd treeFd;         // that folder, opened without following a link: what is bound
  Fd held;           // the entry, locked: cache clean leaves it alone while this lives
  bool reused = false;  // found in the cache
};

// $XDG_CACHE_HOME/veltocust, or ~/.cache/veltocust. Throws ImageProblem
// when neither variable names an absolute folder.
std::string CacheFolder();

// What cleaning the cache did.
struct CacheCleaning {
  bool existed = false;
  unsigned long long images = 0;      // finished entries removed
  unsigned long long unfinished = 0;  // extractions cut short, removed
  unsigned long long running = 0;     // extractions running now, left alone
  unsigned long long inUse = 0;       // entries a question is reading, left alone
  std::error_code error;              // what stopped it, if anything did
};

// Removes every entry of the cache at path but those in use, folders the
// image closed (mode 0) included, walking from descriptors; links are
// removed, never followed: an
// extraction or a partial reading that runs, and an entry a question
// reads, hold a lock that is never waited on, and what holds one is
// passed over. A finished entry is moved to an unfinished name before its
// tree goes, so a clean cut short leaves nothing a question would take
// for finished. The cache folder goes too once nothing is left in it.
CacheCleaning CleanCache(const std::string& path);

// Finds the image in the cache or extracts it there. The image (a regular
// file or a block device) is opened once; the cache folder and its entry
// must be the caller's own and writable by nobody else; each extraction
// writes only into an empty folder of its own, is bounded in bytes and in
// files, and is removed when it fails or SIGINT or SIGTERM comes (the
// signal then ends the tool). All the steps of one image together may
// write at most four times the bytes of the image file and 1 GiB more,
// and never more than the cache has free. A block device is copied first
// and known by the SHA-256 of that copy, which every step then reads.
// what names the image in messages ("--image /vendor=vendor.img");
// progress says how long a large extraction takes, on stderr. Throws
// ImageProblem.
PreparedImage PrepareImage(const std::string& file, const std::string& what, bool progress);

// An image a question may read in part instead of extracting it: a
// regular file of raw ext4, opened once, that is not in the cache yet and
// whose superblock counts no more inodes than an extraction may make.
struct UnextractedImage {
  Fd image;
  unsigned long long writeLimit = 0;  // what reading it may write, as an extraction of it may
  std::string cachePath;
  Fd cache;
};

// The image opened and identified as PrepareImage does (the cache checked,
// its unfinished extractions reaped); nothing when it is in the cache or
// is not such an image. Throws ImageProblem where PrepareImage would, for
// the file and the cache.
std::optional<UnextractedImage> FindUnextractedExt4(const std::string& file, const std::string& what);

// A folder of the cache of the tool's own, locked while it is in use and
// removed with all it holds when it goes: never an entry of the cache (a
// tool killed meanwhile leaves it to the next extraction, which removes
// it as an unfinished one). Throws ImageProblem.
class ScratchFolder {
 public:
  explicit ScratchFolder(const UnextractedImage& image);
  ScratchFolder(int cache, const std::string& cachePath);  // cache: the folder's descriptor
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  int fd() const { return folder_.get(); }
  // True once the folder is no longer in the cache (removed by another
  // hand than the tool's: cache clean leaves it alone while it is locked).
  bool Removed() const;
  const std::string& path() const { return path_; }

 private:
  Fd cache_;  // its own copy: the image's may go first
  std::string name_;
  std::string path_;
  Fd folder_;
};

// The host's own program (/usr/sbin/debugfs ...); throws ImageProblem
// naming the package when it is not installed.
std::string ProgramPath(const std::string& name, const std::string& package);

// A super image of dynamic partitions, its partitions of one slot each
// extracted as a partition image is.
struct PreparedSuper {
  struct Partition {
    std::string name;  // "system", "vendor", ...: its mount point is / or /NAME
    std::string kind;  // "ext4", "EROFS"
    std::string tree;  // as messages name it
    Fd treeFd;         // what is bound
  };
  char slot = 'a';
  std::string kind;  // "super" or "Android sparse super"
  std::vector<Partition> partitions;
  std::vector<std::string> leftOut;  // "NAME: why", for -v
  Fd held;                           // the entry, locked, as PreparedImage's
  bool reused = false;
};

// The partitions of a super image that have mount points of their own.
bool IsMountedPartition(const std::string& name);

// Finds the super image in the cache or extracts it there, as
// PrepareImage does a partition image: its metadata read and checked in a
// sandbox (a sparse image read in place), the partitions of the slot
// (slot 'a' or 'b', or 0 for the one whose partitions have extents) copied
// out there into an empty folder of their own, then each identified and
// extracted into a folder of its own. Throws ImageProblem.
PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool progress);

}  // namespace vctool

#endif
