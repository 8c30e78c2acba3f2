// Every entry under every policy directory, found once by lstat, with no
// file body read. A link to a directory is followed only when it resolves
// inside the same policy directory and that directory was not visited yet
// (by device and inode), so the walk neither loops nor leaves the layer;
// links are followed after every folder reached without one, so that a
// folder's entries are listed under its own path, not a link's.
#ifndef VELTOCUST_TOOL_LAYERS_WALK_H
#define VELTOCUST_TOOL_LAYERS_WALK_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "core/library.h"
#include "layers/entry_kind.h"

namespace vctool {

// One entry below a directory.
struct TreeEntry {
  std::string rel;  // relative to the walked directory: "xml", "xml/a.xml"
  EntryKind kind;   // of what it leads to, links followed; kDanglingLink for a link to nothing
  bool link;        // the entry itself is a symbolic link
  long long size;   // of what it leads to; -1 for a link to nothing
  dev_t dev;
  ino_t ino;
};

// Every entry below dir, sorted by name within each folder, a folder before
// what it holds. Nothing when dir is not a directory. With under (a normal
// relative path, "xml/apn"), only what lies below dir/under, its rel paths
// still relative to dir; links count as inside when they stay inside dir.
// plain, when given, is set when the walk saw every entry plainly: every
// folder read whole, every entry a regular file or a folder, no link, so
// that what it did not find is not there for a lookup either.
std::vector<TreeEntry> WalkTree(const std::string& dir, const std::string& under = "", bool* plain = nullptr);

// One copy of a relative path: the entry in one slot's directory.
struct Copy {
  int slot;
  const std::string* dir;  // the slot's directory, in the index's roots
  const TreeEntry* entry;
  // dir + "/" + rel, as the library composes it: made when asked, so that
  // an index of many copies holds each relative path once.
  std::string path() const { return *dir + "/" + entry->rel; }
  size_t pathSize() const { return dir->size() + 1 + entry->rel.size(); }
};

// What a policy directory itself is.
struct SlotRoot {
  Slot slot;
  PathLook look;  // links followed: kDirectory when it can hold anything
  // What the walk did not find below it is not there for a lookup either:
  // its directory is absent or no directory, or its tree was walked plainly.
  bool certain = false;
};

// Move-only: the copies point into the trees.
struct LayerIndex {
  LayerIndex() = default;
  LayerIndex(LayerIndex&&) = default;
  LayerIndex& operator=(LayerIndex&&) = default;
  LayerIndex(const LayerIndex&) = delete;
  LayerIndex& operator=(const LayerIndex&) = delete;

  std::vector<SlotRoot> roots;  // every slot of the list, in order
  // Relative path -> its copies, lowest slot first.
  std::map<std::string, std::vector<Copy>> copies;
  // The entries of each distinct directory, kept for the copies to point into.
  std::vector<std::vector<TreeEntry>> trees;
  size_t entryCount = 0;  // copies listed in all
};

// Walks every slot's directory (below under only, when given); a directory
// in several slots is walked once, and its copies are listed once, in its
// highest slot (a lower one too only where the higher ones' paths are
// longer than a lookup composes).
LayerIndex WalkPolicyDirs(const std::vector<Slot>& slots, const std::string& under = "");

// The copies of one relative path: each slot's {dir}/{rel} looked at as
// the library's lookup tests it (links followed, whatever the directory
// is), for questions about one path, where walking every layer is waste.
LayerIndex IndexOnePath(const std::vector<Slot>& slots, const std::string& rel);

}  // namespace vctool

#endif
