// Trees of the cache, walked from descriptors only: a link in them is
// never followed, and no name in them is looked up from the host's root.
// The cache's entries, an extraction's counts and cache clean all walk
// them so.
#ifndef VELTOCUST_TOOL_VIEW_TREE_WALK_H
#define VELTOCUST_TOOL_VIEW_TREE_WALK_H

#include "base/unique_fd.h"

namespace vctool {

// How deep the tool walks an extracted tree; no partition comes near it.
constexpr int kDepthLimit = 512;

struct Walked {
  unsigned long long files = 0;  // every entry but the top folder
  unsigned long long bytes = 0;  // the sizes of all but folders
  // The room all of them take: their blocks, and at least one block for
  // each folder and link (a link's target is no write(), and a hard link
  // to a symbolic link is extracted as another link of up to 4 KiB).
  unsigned long long blocks = 0;
  int error = 0;                 // the errno that cut the walk
  bool tooDeep = false;
};

// name in folder, opened as a folder for reading, never through a link.
UniqueFd OpenFolderAt(int folder, const char* name);

// A new folder name in folder (mode 0700), opened O_PATH; invalid with
// errno set when it cannot be made.
UniqueFd MakeFolderAt(int folder, const char* name);

// Counts the tree below folder, up to most entries; with strip, takes away
// setuid and setgid bits, and opens folders closed to their owner.
void WalkTree(int folder, int depth, unsigned long long most, bool strip, Walked& walked);

// Removes name in folder and everything below it; links are removed,
// never followed. 0 or the errno.
int RemoveAt(int folder, const char* name, int depth = 0);

// True while name in folder is still the very folder held: a folder
// removed, or moved away and another put at its name, is not.
bool StillAt(int folder, const char* name, int held);

}  // namespace vctool

#endif
