#include "layers/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "core/answer.h"
#include "core/exit_status.h"
#include "log_texts.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// Far deeper than any device tree; it only bounds the open folders.
constexpr int kMaxDepth = 64;
// The library's own limit: a longer path is one no lookup composes.
using veltocust::shared::kLongestLookupPath;

struct Walk {
  std::string root;  // the directory as given
  std::string rootReal;
  std::set<std::pair<dev_t, ino_t>> visited;
  Tree tree;
  // Links to folders, with their depth: followed once every folder reached
  // without a link has been walked.
  std::vector<std::pair<TreeEntry, int>> linkedFolders;
  // Descriptors held back while the walk runs, and given back when it runs
  // out of them, so that saying so does not fail too (a sanitizer's own
  // checks open files as well).
  std::vector<UniqueFd> spare;
  void ReleaseSpare() { spare.clear(); }
  bool plain = true;  // see WalkTree
};

// Empty when path does not resolve: it is then inside nothing.
std::string ResolvedPath(const std::string& path) { return RealPath(path).value_or(std::string()); }

bool IsInside(const std::string& real, const std::string& rootReal) {
  if (real.empty() || rootReal.empty()) return false;
  if (rootReal == "/") return true;
  return real == rootReal || StartsWith(real, rootReal + "/");
}

// A walk that cannot go on is an error, never a tree that merely looks
// smaller: what was not walked would read as "nothing found". A folder the
// caller may not read, or one gone meanwhile, is a fact of the view (and
// the walk is no longer plain).
void CheckWalkError(Walk& walk, std::string_view rel, int error) {
  walk.plain = false;
  if (error == EACCES || error == ENOENT || error == ENOTDIR || error == ELOOP) return;
  walk.ReleaseSpare();
  std::string where = ShowText(rel.empty() ? walk.root : walk.root + "/" + std::string(rel));
  int status = (error == EMFILE || error == ENFILE || error == ENOMEM) ? kExitLibraryFailure : kExitUsage;
  throw ViewFailure(status, "veltocust: cannot walk " + where + ": " + std::strerror(error) + "\n");
}

std::vector<std::string> SortedNames(FolderListing& listing, bool& plain) {
  std::vector<std::string> names;
  while (const dirent* entry = listing.Next()) names.emplace_back(entry->d_name);
  if (listing.error() != 0) plain = false;
  std::sort(names.begin(), names.end());
  return names;
}

// rel + "/" + name, or name at the top.
std::string Below(std::string_view rel, const std::string& name) {
  if (rel.empty()) return name;
  std::string path;
  path.reserve(rel.size() + 1 + name.size());
  path.append(rel).append(1, '/').append(name);
  return path;
}

void WalkFolder(Walk& walk, UniqueFd folder, std::string_view rel, int depth);

// Walks a folder entry that was not visited yet; openFolder gives its
// descriptor, or none with errno set.
template <class OpenFolder>
void EnterFolder(Walk& walk, const TreeEntry& entry, int depth, OpenFolder openFolder) {
  if (!walk.visited.insert({entry.dev, entry.ino}).second) {
    walk.plain = false;
    return;
  }
  if (depth >= kMaxDepth) {
    throw ViewFailure(kExitUsage, "veltocust: the walk stopped at " +
                                      ShowText(walk.root + "/" + std::string(entry.rel())) +
                                      ": folders deeper than " + std::to_string(kMaxDepth) +
                                      " levels are past what the tool walks\n");
  }
  UniqueFd child = openFolder();
  if (!child) CheckWalkError(walk, entry.rel(), errno);
  if (child) WalkFolder(walk, std::move(child), entry.rel(), depth + 1);
}

// Descends into a folder entry; a link to one waits for WalkLinkedFolders.
void Descend(Walk& walk, int folderFd, const std::string& name, const TreeEntry& entry, int depth) {
  if (entry.kind != EntryKind::kDirectory) return;
  if (entry.link) {
    walk.linkedFolders.push_back({entry, depth});
    return;
  }
  EnterFolder(walk, entry, depth, [&] {
    return UniqueFd(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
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
    const std::string path = walk.root + "/" + std::string(entry.rel());
    if (!IsInside(ResolvedPath(path), walk.rootReal)) continue;
    EnterFolder(walk, entry, depth, [&] {
      UniqueFd child(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
      struct stat status;
      if (child && (fstat(child.get(), &status) != 0 || status.st_dev != entry.dev || status.st_ino != entry.ino)) {
        child.reset();  // not the folder looked at: gone meanwhile
        errno = ENOENT;
      }
      return child;
    });
  }
  // Back in the order of a walk that followed each link where it stood.
  std::sort(walk.tree.entries.begin(), walk.tree.entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    const std::string_view left = a.rel(), right = b.rel();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
      // "/" below every other byte: a folder's entries right after it, before its next sibling.
      auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return rank(x) < rank(y);
    });
  });
}

void WalkFolder(Walk& walk, UniqueFd folder, std::string_view rel, int depth) {
  FolderListing listing(std::move(folder));
  if (!listing) {
    CheckWalkError(walk, rel, listing.error());
    return;
  }
  const int folderFd = listing.fd();
  for (const std::string& name : SortedNames(listing, walk.plain)) {
    struct stat status;
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      int error = errno;
      CheckWalkError(walk, Below(rel, name), error);
      continue;
    }
    TreeEntry entry{walk.tree.names.Keep(Below(rel, name)), KindOfMode(status.st_mode), false, -1, 0, 0};
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) walk.plain = false;  // links too
    if (S_ISLNK(status.st_mode)) {
      entry.link = true;
      if (fstatat(folderFd, name.c_str(), &status, 0) != 0) {
        entry.kind = EntryKind::kDanglingLink;
        walk.tree.entries.push_back(entry);
        continue;
      }
      entry.kind = KindOfMode(status.st_mode);
    }
    entry.size = static_cast<long long>(status.st_size);
    entry.dev = status.st_dev;
    entry.ino = status.st_ino;
    walk.tree.entries.push_back(entry);
    Descend(walk, folderFd, name, entry, depth);
  }
}

}  // namespace

std::string_view NameStore::Keep(std::string_view text) {
  constexpr size_t kBlock = 16 * 1024;  // small: the last block of each tree is partly empty
  if (text.size() > left_) {
    size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  std::string_view kept(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

std::string Copy::path() const {
  std::string path;
  path.reserve(pathSize());
  path.append(of->dir).append(1, '/').append(entry->rel());
  return path;
}

const CopyRange* LayerIndex::CopiesOf(std::string_view rel) const {
  auto at = std::lower_bound(paths.begin(), paths.end(), rel,
                             [](const PathCopies& row, std::string_view wanted) { return row.rel < wanted; });
  return at != paths.end() && at->rel == rel ? &at->copies : nullptr;
}

Tree WalkTree(const std::string& dir, const std::string& under, bool* plain) {
  Walk walk;
  walk.root = dir;
  std::string start = under.empty() ? dir : dir + "/" + under;
  UniqueFd startFolder(open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!startFolder) {
    int error = errno;
    CheckWalkError(walk, under, error);
    // Nothing is there below under: nor for a lookup.
    if (plain != nullptr) *plain = !under.empty() && (error == ENOENT || error == ENOTDIR);
    return {};
  }
  walk.rootReal = ResolvedPath(dir);
  std::string startReal = under.empty() ? walk.rootReal : ResolvedPath(start);
  // A folder below dir reached through a link only when it stays inside.
  if (!under.empty() && !IsInside(startReal, walk.rootReal)) {
    if (plain != nullptr) *plain = false;
    return {};
  }
  // under reached through a link is walked, but not plainly.
  if (!under.empty() && startReal != (walk.rootReal == "/" ? "" : walk.rootReal) + "/" + under) walk.plain = false;
  struct stat status;
  if (fstat(startFolder.get(), &status) == 0) walk.visited.insert({status.st_dev, status.st_ino});
  for (int i = 0; i < 4; ++i) {
    UniqueFd spare(fcntl(startFolder.get(), F_DUPFD_CLOEXEC, 0));
    if (spare) walk.spare.push_back(std::move(spare));
  }
  WalkFolder(walk, std::move(startFolder), under, 0);
  WalkLinkedFolders(walk);
  if (plain != nullptr) *plain = walk.plain;
  return std::move(walk.tree);
}

LayerIndex IndexOnePath(const std::vector<Slot>& slots, const std::string& rel) {
  LayerIndex index;
  Tree found;
  std::string_view kept = found.names.Keep(rel);
  std::vector<size_t> holders;  // into roots
  for (const Slot& slot : slots) {
    index.roots.push_back({slot, LookAt(slot.dir)});
    PathLook look = LookAt(slot.dir + "/" + rel);
    if (!look.found) continue;
    found.entries.push_back({kept, look.kind, look.link, look.size, look.dev, look.ino});
    holders.push_back(index.roots.size() - 1);
  }
  // The tree and the roots are complete before the copies point into them.
  index.trees.push_back(std::move(found));
  const std::vector<TreeEntry>& entries = index.trees.back().entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Slot& slot = index.roots[holders[i]].slot;
    index.copies.push_back({&slot, &entries[i]});
  }
  if (!index.copies.empty()) index.paths.push_back({kept, CopyRange(index.copies.data(), index.copies.size())});
  index.entryCount = entries.size();
  return index;
}

namespace {

// One slot's entries in the order of their paths' bytes, those it lists
// only: where a higher slot names the same directory by a path short
// enough, that slot lists them.
struct Cursor {
  const std::vector<TreeEntry>* entries;
  const std::vector<uint32_t>* order;  // into entries, by rel
  size_t next = 0;
  size_t shortestAbove;  // npos, or the shortest directory above naming the same tree
  const Slot* slot;

  bool Listed(const TreeEntry& entry) const {
    return shortestAbove == std::string::npos || shortestAbove + 1 + entry.rel().size() > kLongestLookupPath;
  }
  void SkipUnlisted() {
    while (next < order->size() && !Listed((*entries)[(*order)[next]])) ++next;
  }
  bool AtEnd() const { return next == order->size(); }
  const TreeEntry& Current() const { return (*entries)[(*order)[next]]; }
};

// Merges the slots' sorted entries: calls path(rel) for each distinct
// path in byte order, then copy(cursor, entry) for each of its copies,
// lowest slot first.
template <class OnPath, class OnCopy>
void MergeSlots(std::vector<Cursor> cursors, OnPath onPath, OnCopy onCopy) {
  for (Cursor& cursor : cursors) cursor.SkipUnlisted();
  for (;;) {
    const TreeEntry* least = nullptr;
    for (const Cursor& cursor : cursors) {
      if (!cursor.AtEnd() && (least == nullptr || cursor.Current().rel() < least->rel())) least = &cursor.Current();
    }
    if (least == nullptr) return;
    const std::string_view rel = least->rel();
    onPath(rel);
    for (Cursor& cursor : cursors) {
      if (cursor.AtEnd() || cursor.Current().rel() != rel) continue;
      onCopy(cursor, cursor.Current());
      ++cursor.next;
      cursor.SkipUnlisted();
    }
  }
}

}  // namespace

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
  // Each tree's entries in the order of their paths' bytes (a walk lists a
  // folder's entries right after it), for one merge of all slots.
  std::vector<std::vector<uint32_t>> orders(index.trees.size());
  for (size_t t = 0; t < index.trees.size(); ++t) {
    const std::vector<TreeEntry>& entries = index.trees[t].entries;
    std::vector<uint32_t>& order = orders[t];
    order.resize(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return entries[a].rel() < entries[b].rel(); });
  }
  std::vector<Cursor> cursors;
  for (size_t i = 0; i < index.roots.size(); ++i) {
    const SlotRoot& root = index.roots[i];
    if (root.slot.dir.empty() || root.look.kind != EntryKind::kDirectory) continue;
    size_t tree = walked.at({root.look.dev, root.look.ino});
    cursors.push_back({&index.trees[tree].entries, &orders[tree], 0, shortestAbove[i], &root.slot});
  }
  // Counted first, so that each array is made once at its size.
  size_t pathCount = 0;
  MergeSlots(
      cursors, [&](std::string_view) { ++pathCount; }, [&](const Cursor&, const TreeEntry&) { ++index.entryCount; });
  index.paths.reserve(pathCount);
  index.copies.reserve(index.entryCount);
  MergeSlots(
      cursors,
      [&](std::string_view rel) {
        index.paths.push_back({rel, CopyRange(index.copies.data() + index.copies.size(), 0)});
      },
      [&](const Cursor& cursor, const TreeEntry& entry) {
        index.copies.push_back({cursor.slot, &entry});
        PathCopies& row = index.paths.back();
        row.copies = CopyRange(row.copies.begin(), row.copies.size() + 1);
      });
  return index;
}

}  // namespace vctool
