#include "layers/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

namespace vctool {
namespace {

// Far deeper than any device tree; it only bounds the open folders.
constexpr int kMaxDepth = 64;

struct Walk {
  std::string root;  // the directory as given
  std::string rootReal;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<TreeEntry> entries;
};

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool IsInside(const std::string& real, const std::string& rootReal) {
  if (real.empty() || rootReal.empty()) return false;
  if (rootReal == "/") return true;
  return real == rootReal || real.compare(0, rootReal.size() + 1, rootReal + "/") == 0;
}

std::vector<std::string> SortedNames(DIR* dir) {
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WalkFolder(Walk& walk, int folderFd, const std::string& rel, int depth);

// Descends into a folder entry (a link to one only when it stays inside).
void Descend(Walk& walk, int folderFd, const std::string& name, const TreeEntry& entry, int depth) {
  if (entry.kind != EntryKind::kDirectory || depth >= kMaxDepth) return;
  if (entry.link && !IsInside(RealPath(walk.root + "/" + entry.rel), walk.rootReal)) return;
  if (!walk.visited.insert({entry.dev, entry.ino}).second) return;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (entry.link ? 0 : O_NOFOLLOW);
  int childFd = openat(folderFd, name.c_str(), flags);
  if (childFd >= 0) WalkFolder(walk, childFd, entry.rel, depth + 1);
}

// Takes over folderFd.
void WalkFolder(Walk& walk, int folderFd, const std::string& rel, int depth) {
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    return;
  }
  for (const std::string& name : SortedNames(dir)) {
    struct stat status;
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TreeEntry entry{rel.empty() ? name : rel + "/" + name, KindOfMode(status.st_mode), false, -1, 0, 0};
    if (S_ISLNK(status.st_mode)) {
      entry.link = true;
      if (fstatat(folderFd, name.c_str(), &status, 0) != 0) {
        entry.kind = EntryKind::kDanglingLink;
        walk.entries.push_back(entry);
        continue;
      }
      entry.kind = KindOfMode(status.st_mode);
    }
    entry.size = static_cast<long long>(status.st_size);
    entry.dev = status.st_dev;
    entry.ino = status.st_ino;
    walk.entries.push_back(entry);
    Descend(walk, folderFd, name, entry, depth);
  }
  closedir(dir);
}

}  // namespace

std::vector<TreeEntry> WalkTree(const std::string& dir) {
  Walk walk;
  walk.root = dir;
  int rootFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (rootFd < 0) return {};
  struct stat status;
  if (fstat(rootFd, &status) == 0) walk.visited.insert({status.st_dev, status.st_ino});
  walk.rootReal = RealPath(dir);
  WalkFolder(walk, rootFd, "", 0);
  return std::move(walk.entries);
}

LayerIndex WalkPolicyDirs(const std::vector<Slot>& slots) {
  LayerIndex index;
  std::map<std::pair<dev_t, ino_t>, size_t> walked;  // a directory -> its tree
  for (const Slot& slot : slots) {
    SlotRoot root{slot, LookAt(slot.dir)};
    index.roots.push_back(root);
    // An empty entry would make the whole root a layer: the policy checks
    // say what it means instead.
    if (slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    auto [at, fresh] = walked.emplace(std::make_pair(root.look.dev, root.look.ino), index.trees.size());
    if (fresh) index.trees.push_back(WalkTree(slot.dir));
  }
  // The trees are complete: pointers into them stay valid from here on.
  for (const SlotRoot& root : index.roots) {
    if (root.slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    const std::vector<TreeEntry>& tree = index.trees[walked.at({root.look.dev, root.look.ino})];
    for (const TreeEntry& entry : tree) {
      index.copies[entry.rel].push_back({root.slot.number, root.slot.dir + "/" + entry.rel, &entry});
    }
    index.entryCount += tree.size();
  }
  return index;
}

}  // namespace vctool
