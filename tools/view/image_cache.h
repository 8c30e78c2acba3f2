// The cache of extracted images ($XDG_CACHE_HOME/veltocust): its folder,
// checked to be the caller's own; the key an image is kept under; the
// layout of an entry (KEY/kind and KEY/tree for a partition image,
// KEY/partitions and KEY/NAME for each partition of a super image); the
// locks that keep cache clean from what is in use; the listing that
// `veltocust cache` shows and the cleaning it does.
#ifndef VELTOCUST_TOOL_VIEW_IMAGE_CACHE_H
#define VELTOCUST_TOOL_VIEW_IMAGE_CACHE_H

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "view/image_problem.h"

namespace vctool {

// $XDG_CACHE_HOME/veltocust, or ~/.cache/veltocust. Throws ImageProblem
// when neither variable names an absolute folder.
std::string CacheFolder();

// A finished entry of a partition image, as a question reads it.
struct PreparedImage {
  std::string kind;  // "ext4", "EROFS", "Android sparse ext4", ...
  std::string tree;  // the extracted folder, as messages name it
  UniqueFd treeFd;   // that folder, opened without following a link: what is bound
  UniqueFd held;     // the entry, locked: cache clean leaves it alone while this lives
  bool reused = false;  // found in the cache
};

// A finished entry of a super image: its partitions of one slot each
// extracted as a partition image is.
struct PreparedSuper {
  struct Partition {
    std::string name;  // "system", "vendor", ...: its mount point is / or /NAME
    std::string kind;  // "ext4", "EROFS"
    std::string tree;  // as messages name it
    UniqueFd treeFd;   // what is bound
  };
  char slot = 'a';
  std::string kind;  // "super" or "Android sparse super"
  std::vector<Partition> partitions;
  std::vector<std::string> leftOut;  // "NAME: why", for -v
  UniqueFd held;                     // the entry, locked, as PreparedImage's
  bool reused = false;
};

// What each kind of entry records of itself, beside its trees.
constexpr const char* kImageRecord = "kind";
constexpr const char* kSuperRecord = "partitions";

// The entries as they are read back: the entry's descriptor, held, and
// its path for messages. Throw ImageProblem when the entry is not as the
// tool left it.
PreparedImage ReadImageEntry(UniqueFd entry, const std::string& entryPath);
PreparedSuper ReadSuperEntry(UniqueFd entry, const std::string& entryPath);

// The lines of a record, each split at its first blank: {"part", "vendor"}.
std::vector<std::pair<std::string, std::string>> RecordLines(const std::string& text);

// What the cache holds, for `veltocust cache`.
struct CacheListing {
  struct Entry {
    std::string name;
    std::string kind;  // what a finished entry records it holds; "?" where it records nothing
    long long bytes;   // the room it takes, as du counts it
  };
  bool exists = false;
  std::vector<Entry> images;   // finished entries
  std::vector<Entry> partial;  // extractions cut short, or running now (no kind)
  std::vector<Entry> memos;    // memos of readings in part (partial_memo.h)
};

// With measure, each entry's kind and room; without, the names alone.
CacheListing ListCache(const std::string& folder, bool measure);

// What cleaning the cache did.
struct CacheCleaning {
  bool existed = false;
  unsigned long long images = 0;      // finished entries removed
  unsigned long long memos = 0;       // memos of readings in part removed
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

// ---- For the preparation of images (images.cpp, partial_image.cpp).

// A regular file's key (cache_key.h), with the inode generation its file
// system keeps. A block device's bytes change without any of that, so it
// is known by the SHA-256 of its copy instead (CopyDevice).
std::string CacheKey(int fd, const struct stat& status);

// The cache folder at path opened, made first when it is missing, and
// checked to be the caller's own; throws ImageProblem.
UniqueFd OpenCache(const std::string& path);

// An unfinished extraction holds a lock on its folder while it runs; one
// whose lock is free was cut short (killed, or the machine stopped), and
// goes.
void ReapUnfinished(int cache);

// The finished entry KEY, opened and held with a shared lock for as long
// as the descriptor lives; invalid when there is none.
UniqueFd OpenHeldEntry(int cache, const std::string& key, const std::string& entryPath, const std::string& what);

// The finished entry KEY, held and read by read (ReadImageEntry or
// ReadSuperEntry); nothing when there is none.
template <class Entry>
std::optional<Entry> FindEntry(int cache, const std::string& key, const std::string& entryPath,
                               const std::string& what, Entry (*read)(UniqueFd entry, const std::string& entryPath)) {
  UniqueFd entry = OpenHeldEntry(cache, key, entryPath, what);
  if (!entry) return std::nullopt;
  return read(std::move(entry), entryPath);
}

// A fresh folder of the cache, locked while it is filled; fill writes
// into it (its descriptor and path), and it then becomes the entry of
// key, still locked: the entry, held. Nothing when another run made that
// entry meanwhile, whose copy serves. A failed fill leaves nothing
// behind, and one whose folder was removed under it says so. cache may be
// opened again (cache clean removes an empty cache folder).
UniqueFd FillEntry(UniqueFd& cache, const std::string& cachePath, const std::string& key, const std::string& what,
             const std::function<void(int partial, const std::string& path)>& fill);

// The entry KEY removed, as cache clean removes it, unless a question
// holds it meanwhile; nothing is said either way.
void RemoveEntryUnlessInUse(int cache, const std::string& key);

// A small record written into a folder being filled; false with errno.
bool WriteRecord(int folder, const char* name, const std::string& text);

// A folder of the cache of the tool's own, locked while it is in use and
// removed with all it holds when it goes: never an entry of the cache (a
// tool killed meanwhile leaves it to the next extraction, which removes
// it as an unfinished one). Throws ImageProblem.
struct UnextractedImage;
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
  // The cache it lies in, for what is kept beside it.
  int cacheFd() const { return cache_.get(); }
  const std::string& cachePath() const { return cachePath_; }

 private:
  UniqueFd cache_;  // its own copy: the image's may go first
  std::string name_;
  std::string path_;
  std::string cachePath_;
  UniqueFd folder_;
};

}  // namespace vctool

#endif
