// --image TARGET=FILE: an ext4 or EROFS partition image, raw or Android
// sparse, or a super image of dynamic partitions, told apart by its magic
// numbers (image_format.h) and extracted once, by Debian's own tools in
// sandboxes of their own (extract.h, super_extract.h), into a cache that
// later questions reuse (image_cache.h). This is the face the view uses.
#ifndef VELTOCUST_TOOL_VIEW_IMAGES_H
#define VELTOCUST_TOOL_VIEW_IMAGES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "view/image_cache.h"
#include "view/image_problem.h"
#include "view/partial_memo.h"
#include "view/program.h"

namespace vctool {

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

// Finds the super image in the cache or extracts it there, as
// PrepareImage does a partition image: its metadata read and checked in a
// sandbox (a sparse image read in place), the partitions of the slot
// (slot 'a' or 'b', or 0 for the one whose partitions have extents) copied
// out there into an empty folder of their own, then each identified and
// extracted into a folder of its own. Throws ImageProblem.
PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool progress);

// An image a question may read in part instead of extracting it: a
// regular file of raw ext4 or EROFS, opened once, or the raw copy of an
// Android sparse ext4 or EROFS image, kept in the cache (made by the first
// question that needs it), that is not extracted in the cache yet and
// whose superblock counts no more inodes than an extraction may make.
struct UnextractedImage {
  UniqueFd image;  // the raw ext4 or EROFS image: the file, or the sparse image's raw copy
  std::string kind;  // "ext4", "EROFS", "Android sparse ext4" or "Android sparse EROFS"
  unsigned long long writeLimit = 0;  // what reading it may write, as an extraction of it may
  std::string cachePath;
  UniqueFd cache;
  UniqueFd held;  // the raw copy's entry, locked, while it is read
  uint64_t offset = 0;  // where it begins in the file: a partition of a super image read in place
  uint64_t length = 0;  // its bytes from there; 0: to the file's end
  // What a memo of its reading keeps of its identification (partial_memo.h).
  std::string key;                   // the image's key in the cache
  unsigned long long spent = 0;      // taken off the budget before it is read: a raw copy
  unsigned long long usedInodes = 0;
  unsigned long long filesMost = 0;  // the bound on files its names were checked under
  unsigned long long fileBytes = 0;  // an EROFS image's files, written out
  // The reader started while the names were walked, fed nothing yet: the
  // scratch folder it writes into, its dump folder there, and debugfs.
  // Declared in this order, so that debugfs goes first.
  std::unique_ptr<ScratchFolder> scratch;
  UniqueFd dump;
  std::unique_ptr<ProgramSession> debugfs;
};

// Starts debugfs over the image, its copies written into dump, within
// writeLimit; the one of a reading in part, started while the image's
// names are walked.
using DebugfsStarter = std::function<std::unique_ptr<ProgramSession>(int image, int dump, unsigned long long writeLimit)>;

// The image opened and identified as PrepareImage does (the cache checked,
// its unfinished extractions reaped), a sparse one unsparsed into the
// cache unless its raw copy is there; nothing when it is in the cache or
// is not such an image (ext4 or EROFS, raw or sparse). Throws ImageProblem
// where PrepareImage would, for the file and the cache.
// With headStart, a raw image's debugfs is started in a scratch folder of
// its own before its names are walked, and kept only for an ext4 image
// whose names pass (nothing is asked of it before); any trouble in that
// start leaves the reading to start it later, as without.
std::optional<UnextractedImage> FindUnextractedImage(const std::string& file, const std::string& what,
                                                     const DebugfsStarter* headStart = nullptr);

// A super image a question may read in part: not in the cache for the
// slot, each partition of the slot with a mount point an ext4 image in
// one linear extent, read where it lies in the file, or in the raw copy
// of a sparse one (made in the cache once, as a sparse ext4 image's is).
struct UnextractedSuper {
  struct Partition {
    std::string name;        // "system", "vendor", ...
    UnextractedImage image;  // the super image itself, with the partition's offset
  };
  std::string kind = "super";  // or "Android sparse super", read from its raw copy in the cache
  char slot = 'a';
  std::vector<Partition> partitions;
  std::vector<std::string> leftOut;  // "NAME: why", as the extraction records them
  UniqueFd held;                     // a sparse one's raw copy, locked, while it is read
  std::string key;                   // the image's key in the cache, its slot's suffix included
  unsigned long long copied = 0;     // what its split copies out, taken off the budget first
};

// The super image opened and checked as PrepareSuperImage does, each
// partition identified and its names checked at its offset; nothing when
// it is in the cache or cannot be read so (the extraction then says
// what it says of it). Throws ImageProblem where PrepareSuperImage would,
// for the file and the cache.
std::optional<UnextractedSuper> FindUnextractedSuper(const std::string& file, const std::string& what, char slot);

// An image not in the cache, opened as FindUnextractedImage (or, with
// super, FindUnextractedSuper for slot) opens it, with the memo of an
// earlier reading in part whose identification still holds under the
// cache's bounds as they are now: what each of its images may write, as
// the question read in part would find it. Nothing when there is no such
// memo, or anything is amiss (the question then reads the image).
struct RecalledImage {
  Memo memo;
  std::vector<unsigned long long> writeLimits;  // one for each image of the memo
  UniqueFd file;
  UniqueFd cache;
  std::string cachePath;
};
std::optional<RecalledImage> RecallImage(const std::string& file, const std::string& what, bool super, char slot);

}  // namespace vctool

#endif
