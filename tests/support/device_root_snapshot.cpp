/*
 * Records the path and mode of each entry it can list on the writable file systems, and later
 * walks them again to delete unrecorded entries and reset changed modes. Take fills the map
 * through Record; Restore goes through RestoreBelow, which hands new entries to RemoveAll. The
 * walks use lstat and compare device numbers, so they neither follow links nor cross into another
 * mount. The map holds no file contents.
 */
#include "device_root_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vctest {
namespace {

// The two file systems a test may write on; everything else is a mount of
// its own.
constexpr const char* kWritableRoots[] = {"/", "/tmp"};

// Avoids "//data" for children of the root. Recording and restoring must spell a path alike, since
// entries are looked up by text.
std::string Child(const std::string& dir, const char* name) { return (dir == "/" ? "/" : dir + "/") + name; }

// The names in dir. A folder that a test closed (mode 0, say) is opened up
// first when unlocking is allowed, as restoring needs.
std::vector<std::string> Names(const std::string& dir, bool unlock) {
  std::vector<std::string> names;
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr && errno == EACCES && unlock && chmod(dir.c_str(), 0700) == 0) {
    entries = opendir(dir.c_str());
  }
  if (entries == nullptr) return names;
  // All names are collected and the folder closed before the caller recurses or deletes, so
  // removals cannot disturb the listing.
  while (const dirent* entry = readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(entries);
  return names;
}

void Record(const std::string& dir, dev_t device, std::map<std::string, mode_t>& entries) {
  // Taking the snapshot must not alter modes, so closed folders are not unlocked here.
  for (const std::string& name : Names(dir, /*unlock=*/false)) {
    std::string path = Child(dir, name.c_str());
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || info.st_dev != device) continue;
    entries[path] = info.st_mode;
    if (S_ISDIR(info.st_mode)) Record(path, device, entries);
  }
}

void RemoveAll(const std::string& path, dev_t device) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || info.st_dev != device) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Children go first because rmdir removes only empty folders.
  for (const std::string& name : Names(path, /*unlock=*/true)) RemoveAll(Child(path, name.c_str()), device);
  rmdir(path.c_str());
}

void RestoreBelow(const std::string& dir, dev_t device, const std::map<std::string, mode_t>& entries) {
  for (const std::string& name : Names(dir, /*unlock=*/true)) {
    std::string path = Child(dir, name.c_str());
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || info.st_dev != device) continue;
    auto recorded = entries.find(path);
    if (recorded == entries.end()) {
      RemoveAll(path, device);
      continue;
    }
    if (S_ISDIR(info.st_mode)) RestoreBelow(path, device, entries);
    // The folder's mode comes after its contents. One recorded as 0755 but left at 0 is opened to
    // 0700 by Names, cleared, then set to 0755. Links are skipped because chmod would change their
    // target; the mask drops the file type bits, turning 040755 into 0755.
    if (!S_ISLNK(info.st_mode) && info.st_mode != recorded->second) chmod(path.c_str(), recorded->second & 07777);
  }
}

}  // namespace

DeviceRootSnapshot DeviceRootSnapshot::Take() {
  DeviceRootSnapshot snapshot;
  for (const char* root : kWritableRoots) {
    struct stat info;
    if (lstat(root, &info) != 0) continue;
    // Record stores only what lies below the root, so the root's own mode is added here for
    // Restore to compare.
    snapshot.entries_[root] = info.st_mode;
    Record(root, info.st_dev, snapshot.entries_);
  }
  return snapshot;
}

void DeviceRootSnapshot::Restore() const {
  for (const char* root : kWritableRoots) {
    struct stat info;
    if (lstat(root, &info) != 0) continue;
    RestoreBelow(root, info.st_dev, entries_);
    auto recorded = entries_.find(root);
    if (recorded != entries_.end() && info.st_mode != recorded->second) chmod(root, recorded->second & 07777);
  }
}

}  // namespace vctest
