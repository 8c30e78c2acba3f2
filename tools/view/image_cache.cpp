// The cache's folder, keys, entries, locks, listing and cleaning.
#include "view/image_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "view/cache_key.h"
#include "view/image_format.h"
#include "view/partial_memo.h"
#include "view/signal_guard.h"
#include "view/tree_walk.h"

namespace vctool {
namespace {

// What a record is read up to: a kind is a few words, a super image's
// partitions a few lines.
constexpr size_t kImageRecordBytes = 64;
constexpr size_t kSuperRecordBytes = 4096;
// The names of folders being filled, or left unfinished: never an entry.
constexpr const char* kUnfinishedPrefix = ".partial-";

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string RandomName() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    uint64_t fallback = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &fallback, sizeof(bytes));
  }
  return kUnfinishedPrefix + Hex(bytes, sizeof(bytes));
}

// A folder of the cache must be the caller's own and writable by nobody
// else: another user could otherwise put any tree in it.
void CheckOwnFolder(int fd, const std::string& path) {
  struct stat status;
  if (fstat(fd, &status) != 0) throw ImageProblem("cannot read the cache folder " + path + ": " + std::strerror(errno));
  if (status.st_uid != geteuid()) {
    throw ImageProblem("the cache folder " + path + " belongs to uid " + std::to_string(status.st_uid) +
                       ", not to this user (uid " + std::to_string(geteuid()) +
                       "): refused; set XDG_CACHE_HOME to a folder of your own");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    const char* who = (status.st_mode & S_IWOTH) == 0 ? "its group" : (status.st_mode & S_IWGRP) == 0 ? "others"
                                                                                                      : "its group and others";
    throw ImageProblem("the cache folder " + path + " is writable by " + who + " (mode " + mode +
                       "): refused; make it the caller's alone (chmod go-w) or clean it");
  }
}

// An entry's record, up to maxBytes: what the tool wrote is a few lines;
// "" when it is not a regular file.
std::string ReadRecord(int folder, const char* name, size_t maxBytes) {
  UniqueFd file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
  return ReadAtMost(file.get(), maxBytes);
}

}  // namespace

bool WriteRecord(int folder, const char* name, const std::string& text) {
  UniqueFd file(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file && WriteAll(file.get(), text) == 0;
}

namespace {

// A lock taken whole, waiting as long as it takes; a signal that ends the
// tool ends the wait.
void LockWaiting(int fd, int how, const std::string& what) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) throw ImageProblem(what + ": cannot lock the cache entry: " + std::strerror(errno));
    if (Interrupted()) throw ImageProblem(what + ": interrupted");
  }
}

std::string RemovedWhileExtracted(const std::string& what, const std::string& path) {
  return what + ": the cache folder " + path + " was removed while the image was extracted (veltocust cache clean?)";
}

// The room a folder's tree takes on disk, as du counts it; links are not
// followed, and folders the tool may not enter (an image's mode 0) are passed over.
long long DiskBytes(const std::filesystem::path& folder) {
  long long bytes = 0;
  struct stat status;
  if (lstat(folder.c_str(), &status) == 0) bytes += static_cast<long long>(status.st_blocks) * 512;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (lstat(walk->path().c_str(), &status) == 0) bytes += static_cast<long long>(status.st_blocks) * 512;
  }
  return bytes;
}

// What an entry records it holds: KEY/kind for a partition image, the
// kind line of KEY/partitions for a super image; each opened without
// following a link.
std::string RecordedKind(const std::filesystem::path& entry) {
  UniqueFd kind(open((entry / kImageRecord).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (kind) {
    std::string text = ReadAtMost(kind.get(), /*maxBytes=*/128);
    return text.empty() ? "?" : text;
  }
  UniqueFd folder(open(entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return "?";
  for (const auto& [word, rest] : RecordLines(ReadRecord(folder.get(), kSuperRecord, kSuperRecordBytes))) {
    if (word == "kind") return rest;
  }
  return "?";
}

}  // namespace

std::string CacheKey(int fd, const struct stat& status) {
  unsigned int generation = 0;
  (void)ioctl(fd, FS_IOC_GETVERSION, &generation);  // 0 where the file system keeps none
  return FileCacheKey(status, generation);
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/veltocust";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/veltocust";
  throw ImageProblem("--image needs a cache folder: set XDG_CACHE_HOME or HOME to an absolute path");
}

// cache clean removes the cache folder once it is empty, maybe between
// its making here and its opening: it is then made again.
UniqueFd OpenCache(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      std::filesystem::create_directories(path, error);
      if (error) throw ImageProblem("cannot make the cache folder " + path + ": " + error.message());
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    }
    UniqueFd cache = OpenFolderAt(AT_FDCWD, path.c_str());
    if (!cache && errno == ENOENT && attempt < 16) continue;
    if (!cache) {
      throw ImageProblem("cannot open the cache folder " + path + ": " +
                         (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder") : std::strerror(errno)));
    }
    CheckOwnFolder(cache.get(), path);
    return cache;
  }
}

UniqueFd OpenHeldEntry(int cache, const std::string& key, const std::string& entryPath, const std::string& what) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd entry = OpenFolderAt(cache, key.c_str());
    if (!entry) {
      if (errno == ENOENT) return UniqueFd();
      throw ImageProblem("the cache entry " + entryPath + " is not a folder: run veltocust cache clean");
    }
    LockWaiting(entry.get(), LOCK_SH, what);
    if (StillAt(cache, key.c_str(), entry.get())) return entry;
  }
  return UniqueFd();  // removed and made again, over and over: extracted anew
}

PreparedImage ReadImageEntry(UniqueFd entry, const std::string& entryPath) {
  CheckOwnFolder(entry.get(), entryPath);
  PreparedImage found;
  found.kind = ReadRecord(entry.get(), kImageRecord, kImageRecordBytes);
  found.tree = entryPath + "/tree";
  found.treeFd = UniqueFd(openat(entry.get(), "tree", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (found.kind.empty() || !found.treeFd || fstat(found.treeFd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid()) {
    throw ImageProblem("the cache entry " + entryPath +
                       " is not as the tool left it (its tree is not a folder of this user's): run veltocust cache "
                       "clean");
  }
  found.held = std::move(entry);
  return found;
}

PreparedSuper ReadSuperEntry(UniqueFd entry, const std::string& entryPath) {
  CheckOwnFolder(entry.get(), entryPath);
  std::string text = ReadRecord(entry.get(), kSuperRecord, kSuperRecordBytes);
  PreparedSuper found;
  for (const auto& [word, rest] : RecordLines(text)) {
    size_t blank = rest.find(' ');
    if (word == "kind") found.kind = rest;
    if (word == "slot" && rest.size() == 1) found.slot = rest[0];
    if (word == "left") {
      found.leftOut.push_back(blank == std::string::npos ? rest : rest.substr(0, blank) + ": " + rest.substr(blank + 1));
    }
    if (word != "part" || blank == std::string::npos) continue;
    PreparedSuper::Partition partition{rest.substr(0, blank), rest.substr(blank + 1),
                                       entryPath + "/" + rest.substr(0, blank), UniqueFd()};
    struct stat status;
    if (IsMountedPartition(partition.name)) {
      partition.treeFd =
          UniqueFd(openat(entry.get(), partition.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!partition.treeFd || fstat(partition.treeFd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
      found.kind.clear();
      break;
    }
    found.partitions.push_back(std::move(partition));
  }
  if (found.kind.empty()) {
    throw ImageProblem("the cache entry " + entryPath +
                       " is not as the tool left it (its partitions are not folders of this user's): run veltocust "
                       "cache clean");
  }
  found.held = std::move(entry);
  return found;
}

std::vector<std::pair<std::string, std::string>> RecordLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    size_t blank = line.find(' ');
    if (blank != std::string::npos) lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    start = end + 1;
  }
  return lines;
}

void ReapUnfinished(int cache) {
  std::vector<std::string> stale;
  {
    FolderListing entries(UniqueFd(openat(cache, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
    while (const dirent* entry = entries.Next()) {
      if (!StartsWith(entry->d_name, kUnfinishedPrefix)) continue;
      UniqueFd folder = OpenFolderAt(cache, entry->d_name);
      if (folder && flock(folder.get(), LOCK_EX | LOCK_NB) == 0) stale.push_back(entry->d_name);
    }
  }
  for (const std::string& name : stale) (void)RemoveAt(cache, name.c_str());
}

CacheListing ListCache(const std::string& folder, bool measure) {
  CacheListing listing;
  std::error_code error;
  listing.exists = std::filesystem::is_directory(std::filesystem::symlink_status(folder, error));
  if (!listing.exists) return listing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    long long bytes = measure ? DiskBytes(entry.path()) : 0;
    if (StartsWith(name, kUnfinishedPrefix)) {
      listing.partial.push_back({name, "", bytes});
    } else if (EndsWith(name, kMemoSuffix)) {
      listing.memos.push_back({name, measure ? RecordedKind(entry.path()) : "", bytes});
    } else if (name[0] != '.') {
      listing.images.push_back({name, measure ? RecordedKind(entry.path()) : "", bytes});
    }
  }
  return listing;
}

namespace {

// A folder being filled: the fill's descriptor holds its lock.
struct LockedFolder {
  std::string name;
  UniqueFd fd;
};

// A fresh .partial-RANDOM folder of the cache, locked. The lock is shared:
// only its maker takes it so, and any lock held keeps away cache clean and
// the reaping of unfinished extractions, which take it exclusively and
// without waiting; and once the folder is the entry of its key, the same
// lock says a question is reading it. Another run may take the folder for
// an unfinished one between its making and its locking, and remove it: one
// no longer at its name is let go and another made. cache clean removes
// the cache folder itself once it is empty: it is then made again (and
// checked again), and cache is that one from then on.
LockedFolder MakeLockedFolder(UniqueFd& cache, const std::string& cachePath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    LockedFolder made{RandomName(), UniqueFd()};
    if (mkdirat(cache.get(), made.name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) {
        cache = OpenCache(cachePath);
        continue;
      }
      throw ImageProblem("cannot make a folder in " + cachePath + ": " + std::strerror(errno));
    }
    made.fd = OpenFolderAt(cache.get(), made.name.c_str());
    if (made.fd && flock(made.fd.get(), LOCK_SH | LOCK_NB) == 0 &&
        StillAt(cache.get(), made.name.c_str(), made.fd.get())) {
      return made;
    }
  }
  throw ImageProblem("cannot make a folder in " + cachePath + ": each one made was removed at once");
}

// One name of the cache removed unless it is in use: a folder is locked
// exclusively, without waiting, first. False when it was left alone.
bool CleanEntry(int cache, const std::string& name, CacheCleaning& cleaning) {
  bool unfinished = StartsWith(name, kUnfinishedPrefix);
  UniqueFd folder = OpenFolderAt(cache, name.c_str());
  if (!folder) {
    if (errno != ENOTDIR && errno != ELOOP) {
      if (errno != ENOENT) cleaning.error = std::error_code(errno, std::generic_category());
      return true;
    }
    // Not a folder (a link put in the cache, say): removed, never followed.
    if (unlinkat(cache, name.c_str(), 0) != 0 && errno != ENOENT) {
      cleaning.error = std::error_code(errno, std::generic_category());
    }
    return true;
  }
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    ++(unfinished ? cleaning.running : cleaning.inUse);
    return false;
  }
  // Locked once made, so a folder that is no longer at its name was removed
  // or replaced meanwhile: whatever is there now is another's to clean.
  if (!StillAt(cache, name.c_str(), folder.get())) return true;
  std::string removing = name;
  if (!unfinished) {
    removing = RandomName();
    if (renameat(cache, name.c_str(), cache, removing.c_str()) != 0) {
      cleaning.error = std::error_code(errno, std::generic_category());
      return true;
    }
  }
  if (int error = RemoveAt(cache, removing.c_str())) {
    cleaning.error = std::error_code(error, std::generic_category());
    return true;
  }
  ++(unfinished ? cleaning.unfinished : EndsWith(name, kMemoSuffix) ? cleaning.memos : cleaning.images);
  return true;
}

}  // namespace

void RemoveEntryUnlessInUse(int cache, const std::string& key) {
  CacheCleaning cleaning;
  (void)CleanEntry(cache, key, cleaning);
}

UniqueFd FillEntry(UniqueFd& openedCache, const std::string& cachePath, const std::string& key, const std::string& what,
             const std::function<void(int partial, const std::string& path)>& fill) {
  LockedFolder partial = MakeLockedFolder(openedCache, cachePath);
  int cache = openedCache.get();
  std::string path = cachePath + "/" + partial.name;
  try {
    fill(partial.fd.get(), path);
  } catch (const ImageProblem&) {
    // Whatever the extractor said of a tree taken from under it, the cause is that.
    if (!StillAt(cache, partial.name.c_str(), partial.fd.get())) {
      if (!Interrupted()) throw ImageProblem(RemovedWhileExtracted(what, path));
      throw;
    }
    (void)RemoveAt(cache, partial.name.c_str());
    throw;
  } catch (...) {
    if (StillAt(cache, partial.name.c_str(), partial.fd.get())) (void)RemoveAt(cache, partial.name.c_str());
    throw;
  }
  if (!StillAt(cache, partial.name.c_str(), partial.fd.get())) throw ImageProblem(RemovedWhileExtracted(what, path));
  if (renameat(cache, partial.name.c_str(), cache, key.c_str()) != 0) {
    (void)RemoveAt(cache, partial.name.c_str());
    return UniqueFd();
  }
  return std::move(partial.fd);
}

CacheCleaning CleanCache(const std::string& path) {
  CacheCleaning cleaning;
  UniqueFd cache = OpenFolderAt(AT_FDCWD, path.c_str());
  if (!cache) {
    if (errno != ENOENT) cleaning.error = std::error_code(errno, std::generic_category());
    return cleaning;
  }
  cleaning.existed = true;
  std::vector<std::string> names;
  {
    FolderListing entries(UniqueFd(openat(cache.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
    if (!entries) {
      cleaning.error = std::error_code(entries.error(), std::generic_category());
      return cleaning;
    }
    while (const dirent* entry = entries.Next()) names.push_back(entry->d_name);
  }
  bool leftSome = false;
  for (const std::string& name : names) {
    if (!CleanEntry(cache.get(), name, cleaning)) leftSome = true;
  }
  if (leftSome || cleaning.error) return cleaning;
  // An extraction that began meanwhile keeps the folder: it is not empty.
  std::string parent = std::filesystem::path(path).parent_path().string();
  std::string name = std::filesystem::path(path).filename().string();
  UniqueFd above = OpenFolderAt(AT_FDCWD, parent.empty() ? "/" : parent.c_str());
  if (above && StillAt(above.get(), name.c_str(), cache.get()) && unlinkat(above.get(), name.c_str(), AT_REMOVEDIR) != 0 &&
      errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    cleaning.error = std::error_code(errno, std::generic_category());
  }
  return cleaning;
}

ScratchFolder::ScratchFolder(int cache, const std::string& cachePath) : cache_(fcntl(cache, F_DUPFD_CLOEXEC, 0)) {
  if (!cache_) throw ImageProblem("cannot make a folder in " + cachePath + ": " + std::strerror(errno));
  LockedFolder made = MakeLockedFolder(cache_, cachePath);
  name_ = std::move(made.name);
  folder_ = std::move(made.fd);
  path_ = cachePath + "/" + name_;
  cachePath_ = cachePath;
}

ScratchFolder::~ScratchFolder() {
  if (cache_ && !Removed()) (void)RemoveAt(cache_.get(), name_.c_str());
}

bool ScratchFolder::Removed() const { return !StillAt(cache_.get(), name_.c_str(), folder_.get()); }

}  // namespace vctool
