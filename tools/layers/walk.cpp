#include "layers/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/answer.h"
#include "core/exit_status.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// Far deeper than any device tree; it only bounds the open folders.
constexpr int kMaxDepth = 64;
// The longest path a lookup composes: its buffer holds CFG_PATH_MAX bytes.
constexpr size_t kLookupPathMax = CFG_PATH_MAX - 1;

struct Walk {
  std::string root;  // the directory as given
  std::string rootReal;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<TreeEntry> entries;
  // Links to folders, with their depth: followed once every folder reached
  // without a link has been walked.
  std::vector<std::pair<TreeEntry, int>> linkedFolders;
  // Descriptors held back while the walk runs, and given back when it runs
  // out of them, so that saying so does not fail too (a sanitizer's own
  // checks open files as well).
  std::vector<int> spare;
  ~Walk() { ReleaseSpare(); }
  void ReleaseSpare() {
    for (int fd : spare) close(fd);
    spare.clear();
  }
  bool plain = true;  // see WalkTree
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

// A walk that cannot go on is an error, never a tree that merely looks
// smaller: what was not walked would read as "nothing found". A folder the
// caller may not read, or one gone meanwhile, is a fact of the view (and
// the walk is no longer plain).
void CheckWalkError(Walk& walk, const std::string& rel, int error) {
  walk.plain = false;
  if (error == EACCES || error == ENOENT || error == ENOTDIR || error == ELOOP) return;
  walk.ReleaseSpare();
  std::string where = ShowText(rel.empty() ? walk.root : walk.root + "/" + rel);
  int status = (error == EMFILE || error == ENFILE || error == ENOMEM) ? kExitLibraryFailure : kExitUsage;
  throw ViewFailure(status, "veltocust: cannot walk " + where + ": " + std::strerror(error) + "\n");
}

std::vector<std::string> SortedNames(DIR* dir, bool& plain) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) plain = false;
  std::sort(names.begin(), names.end());
  return names;
}

void WalkFolder(Walk& walk, int folderFd, const std::string& rel, int depth);

// Walks a folder entry that was not visited yet; openFolder gives its
// descriptor, or -1 with errno set.
template <class OpenFolder>
void EnterFolder(Walk& walk, const TreeEntry& entry, int depth, OpenFolder openFolder) {
  if (!walk.visited.insert({entry.dev, entry.ino}).second) {
    walk.plain = false;
    return;
  }
  if (depth >= kMaxDepth) {
    throw ViewFailure(kExitUsage, "veltocust: the walk stopped at " + ShowText(walk.root + "/" + entry.rel) +
                                      ": folders deeper than " + std::to_string(kMaxDepth) +
                                      " levels are past what the tool walks\n");
  }
  int childFd = openFolder();
  if (childFd < 0) CheckWalkError(walk, entry.rel, errno);
  if (childFd >= 0) WalkFolder(walk, childFd, entry.rel, depth + 1);
}

// Descends into a folder entry; a link to one waits for WalkLinkedFolders.
void Descend(Walk& walk, int folderFd, const std::string& name, const TreeEntry& entry, int depth) {
  if (entry.kind != EntryKind::kDirectory) return;
  if (entry.link) {
    walk.linkedFolders.push_back({entry, depth});
    return;
  }
  EnterFolder(walk, entry, depth, [&] {
    return openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  });
}

// A link to a folder is followed only when it stays inside and its folder
// was not walked yet. Only after every folder reached without a link: a
// link that sorts before the folder it names must not list the folder's
// entries under its own name instead (a lookup of either path finds them).
void WalkLinkedFolders(Walk& walk) {
  if (walk.linkedFolders.empty()) return;
  for (size_t next = 0; next < walk.linkedFolders.size(); ++next) {
    // Copies: walking adds to the list.
    const TreeEntry entry = walk.linkedFolders[next].first;
    const int depth = walk.linkedFolders[next].second;
    const std::string path = walk.root + "/" + entry.rel;
    if (!IsInside(RealPath(path), walk.rootReal)) continue;
    EnterFolder(walk, entry, depth, [&] {
      int childFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
      struct stat status;
      if (childFd >= 0 && (fstat(childFd, &status) != 0 || status.st_dev != entry.dev || status.st_ino != entry.ino)) {
        close(childFd);  // not the folder looked at: gone meanwhile
        errno = ENOENT;
        return -1;
      }
      return childFd;
    });
  }
  // Back in the order of a walk that followed each link where it stood.
  std::sort(walk.entries.begin(), walk.entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    return std::lexicographical_compare(a.rel.begin(), a.rel.end(), b.rel.begin(), b.rel.end(), [](char x, char y) {
      // "/" below every other byte: a folder's entries right after it, before its next sibling.
      auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return rank(x) < rank(y);
    });
  });
}

// Takes over folderFd.
void WalkFolder(Walk& walk, int folderFd, const std::string& rel, int depth) {
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    int error = errno;
    close(folderFd);
    CheckWalkError(walk, rel, error);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, closedir);
  for (const std::string& name : SortedNames(dir, walk.plain)) {
    struct stat status;
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      CheckWalkError(walk, rel.empty() ? name : rel + "/" + name, errno);
      continue;
    }
    TreeEntry entry{rel.empty() ? name : rel + "/" + name, KindOfMode(status.st_mode), false, -1, 0, 0};
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) walk.plain = false;  // links too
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
}

}  // namespace

std::vector<TreeEntry> WalkTree(const std::string& dir, const std::string& under, bool* plain) {
  Walk walk;
  walk.root = dir;
  std::string start = under.empty() ? dir : dir + "/" + under;
  int startFd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (startFd < 0) {
    int error = errno;
    CheckWalkError(walk, under, error);
    // Nothing is there below under: nor for a lookup.
    if (plain != nullptr) *plain = !under.empty() && (error == ENOENT || error == ENOTDIR);
    return {};
  }
  walk.rootReal = RealPath(dir);
  std::string startReal = under.empty() ? walk.rootReal : RealPath(start);
  // A folder below dir reached through a link only when it stays inside.
  if (!under.empty() && !IsInside(startReal, walk.rootReal)) {
    close(startFd);
    if (plain != nullptr) *plain = false;
    return {};
  }
  // under reached through a link is walked, but not plainly.
  if (!under.empty() && startReal != (walk.rootReal == "/" ? "" : walk.rootReal) + "/" + under) walk.plain = false;
  struct stat status;
  if (fstat(startFd, &status) == 0) walk.visited.insert({status.st_dev, status.st_ino});
  for (int i = 0; i < 4; ++i) {
    int fd = fcntl(startFd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) walk.spare.push_back(fd);
  }
  WalkFolder(walk, startFd, under, 0);
  WalkLinkedFolders(walk);
  if (plain != nullptr) *plain = walk.plain;
  return std::move(walk.entries);
}

LayerIndex IndexOnePath(const std::vector<Slot>& slots, const std::string& rel) {
  LayerIndex index;
  std::vector<TreeEntry> found;
  std::vector<size_t> holders;  // into roots
  for (const Slot& slot : slots) {
    index.roots.push_back({slot, LookAt(slot.dir)});
    PathLook look = LookAt(slot.dir + "/" + rel);
    if (!look.found) continue;
    found.push_back({rel, look.kind, look.link, look.size, look.dev, look.ino});
    holders.push_back(index.roots.size() - 1);
  }
  // The tree and the roots are complete before the copies point into them.
  index.trees.push_back(std::move(found));
  const std::vector<TreeEntry>& entries = index.trees.back();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Slot& slot = index.roots[holders[i]].slot;
    index.copies[rel].push_back({slot.number, &slot.dir, &entries[i]});
  }
  index.entryCount = entries.size();
  return index;
}

LayerIndex WalkPolicyDirs(const std::vector<Slot>& slots, const std::string& under) {
  LayerIndex index;
  std::map<std::pair<dev_t, ino_t>, size_t> walked;  // a directory -> its tree
  std::vector<bool> plain;                             // of each tree
  for (const Slot& slot : slots) {
    SlotRoot root{slot, LookAt(slot.dir)};
    // A lookup composes {dir}/{rel}: below a dir that is absent, a link to
    // nothing or no directory it finds nothing; below a directory, what
    // its plain walk found.
    bool absolute = !slot.dir.empty() && slot.dir[0] == '/';
    root.certain = absolute && root.look.kind != EntryKind::kDirectory &&
                   (root.look.found || root.look.error == ENOENT || root.look.error == ENOTDIR);
    index.roots.push_back(root);
    // An empty entry would make the whole root a layer: the policy checks
    // say what it means instead.
    if (slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    auto [at, fresh] = walked.emplace(std::make_pair(root.look.dev, root.look.ino), index.trees.size());
    if (fresh) {
      bool treePlain = false;
      index.trees.push_back(WalkTree(slot.dir, under, &treePlain));
      plain.push_back(treePlain);
    }
    index.roots.back().certain = absolute && plain[at->second];
  }
  // The trees are complete: pointers into them stay valid from here on.
  // A directory several slots name (what policy-duplicate reports) is
  // listed once: the copy of its highest slot is the very same file as the
  // lower ones and hides them, so listing those too would only make the
  // index grow with slots times paths. A lower slot's copy is kept where
  // every higher slot's path is too long for a lookup, which may then take it.
  std::vector<size_t> shortestAbove(index.roots.size(), std::string::npos);
  std::map<size_t, size_t> shortestSoFar;  // a tree -> the shortest directory naming it, from the top
  for (size_t i = index.roots.size(); i-- > 0;) {
    const SlotRoot& root = index.roots[i];
    if (root.slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    auto [at, fresh] = shortestSoFar.emplace(walked.at({root.look.dev, root.look.ino}), root.slot.dir.size());
    if (!fresh) {
      shortestAbove[i] = at->second;
      at->second = std::min(at->second, root.slot.dir.size());
    }
  }
  for (size_t i = 0; i < index.roots.size(); ++i) {
    const SlotRoot& root = index.roots[i];
    if (root.slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    const std::vector<TreeEntry>& tree = index.trees[walked.at({root.look.dev, root.look.ino})];
    for (const TreeEntry& entry : tree) {
      if (shortestAbove[i] != std::string::npos && shortestAbove[i] + 1 + entry.rel.size() <= kLookupPathMax) continue;
      index.copies[entry.rel].push_back({root.slot.number, &root.slot.dir, &entry});
      ++index.entryCount;
    }
  }
  return index;
}

}  // namespace vctool
