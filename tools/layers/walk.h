// Every entry under every policy directory, found once by lstat, with no
// file body read. A link to a directory is followed only when it resolves
// inside the same policy directory and that directory was not visited yet
// (by device and inode), so the walk neither loops nor leaves the layer;
// links are followed after every folder reached without one, so that a
// folder's entries are listed under its own path, not a link's.
#ifndef VELTOCUST_TOOL_LAYERS_WALK_H
#define VELTOCUST_TOOL_LAYERS_WALK_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/library.h"
#include "layers/entry_kind.h"

namespace vctool {

// Bytes kept where they were put: a view into them stays valid as more are
// kept and when the store moves. Each relative path a walk finds is kept
// once, in blocks, instead of as a string of its own.
class NameStore {
 public:
  std::string_view Keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// One entry below a directory: 40 bytes, as there are many.
struct TreeEntry {
  TreeEntry(std::string_view relPath, EntryKind entryKind, bool isLink, long long entrySize, dev_t entryDev,
            ino_t entryIno)
      : relData(relPath.data()), relSize(static_cast<uint32_t>(relPath.size())), kind(entryKind), link(isLink),
        size(entrySize), dev(entryDev), ino(entryIno) {}
  // Relative to the walked directory: "xml", "xml/a.xml"; in its tree's names.
  std::string_view rel() const { return std::string_view(relData, relSize); }

  const char* relData;
  uint32_t relSize;  // a path is far shorter than 4 GiB
  EntryKind kind;    // of what it leads to, links followed; kDanglingLink for a link to nothing
  bool link;         // the entry itself is a symbolic link
  long long size;    // of what it leads to; -1 for a link to nothing
  dev_t dev;
  ino_t ino;
};

// What a walk found: its entries, and the bytes of their paths.
struct Tree {
  std::vector<TreeEntry> entries;
  NameStore names;
};

// Every entry below dir, sorted by name within each folder, a folder before
// what it holds. Nothing when dir is not a directory. With under (a normal
// relative path, "xml/apn"), only what lies below dir/under, its rel paths
// still relative to dir; links count as inside when they stay inside dir.
// plain, when given, is set when the walk saw every entry plainly: every
// folder read whole, every entry a regular file or a folder, no link, so
// that what it did not find is not there for a lookup either.
Tree WalkTree(const std::string& dir, const std::string& under = "", bool* plain = nullptr);

// One copy of a relative path: the entry in one slot's directory; two
// pointers, as there are many.
struct Copy {
  const Slot* of;  // the slot, in the index's roots
  const TreeEntry* entry;
  int slot() const { return of->number; }
  const std::string& dir() const { return of->dir; }
  // dir + "/" + rel, as the library composes it: made when asked, so that
  // an index of many copies holds each relative path once.
  std::string path() const;
  size_t pathSize() const { return of->dir.size() + 1 + entry->relSize; }
};

// The copies of one relative path, in one run of the index's copies.
class CopyRange {
 public:
  CopyRange() = default;
  CopyRange(const Copy* first, size_t count) : first_(first), count_(count) {}
  const Copy* begin() const { return first_; }
  const Copy* end() const { return first_ + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Copy& operator[](size_t i) const { return first_[i]; }
  const Copy& front() const { return first_[0]; }
  const Copy& back() const { return first_[count_ - 1]; }

 private:
  const Copy* first_ = nullptr;
  size_t count_ = 0;
};

// A relative path the walk found, and its copies, lowest slot first.
struct PathCopies {
  std::string_view rel;  // in the names of the first tree that holds it
  CopyRange copies;
};

// What a policy directory itself is.
struct SlotRoot {
  Slot slot;
  PathLook look;  // links followed: kDirectory when it can hold anything
  // What the walk did not find below it is not there for a lookup either:
  // its directory is absent or no directory, or its tree was walked plainly.
  bool certain = false;
};

// Move-only: the paths and copies point into the trees and the roots. Flat:
// a path is one row in one sorted array, a copy a slot and an entry in
// another, so that the index grows by a few words a copy.
struct LayerIndex {
  LayerIndex() = default;
  LayerIndex(LayerIndex&&) = default;
  LayerIndex& operator=(LayerIndex&&) = default;
  LayerIndex(const LayerIndex&) = delete;
  LayerIndex& operator=(const LayerIndex&) = delete;

  // The copies of rel, or null when no slot holds it.
  const CopyRange* CopiesOf(std::string_view rel) const;

  std::vector<SlotRoot> roots;  // every slot of the list, in order
  // Every relative path, each once, in the order of its bytes.
  std::vector<PathCopies> paths;
  // The copies of all paths, a path's together: paths' ranges point in here.
  std::vector<Copy> copies;
  // The entries of each distinct directory, kept for the copies to point into.
  std::vector<Tree> trees;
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
