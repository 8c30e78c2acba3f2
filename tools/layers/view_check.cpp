/*
 * Helps a user whose policy directories or PATH do not fit the tree in view. The functions take
 * the policy's slots, test directories with LookAt and answer with a worded problem, a suggested
 * path or a list of etc folders; no answer means there is nothing to say. They keep no state, so
 * each call sees the file system as it is then.
 */
#include "layers/view_check.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"
#include "layers/entry_kind.h"
#include "layers/walk.h"
#include "output/text.h"

namespace vctool {

std::optional<std::string> EmptyViewProblem(const std::vector<Slot>& slots, const std::optional<std::string>& root) {
  for (const Slot& slot : slots) {
    // One entry of any kind is enough, even a dangling link. An empty list of slots falls through
    // and is worded as 0 directories.
    if (LookAt(slot.dir).found) return std::nullopt;
  }
  std::string words = "none of the policy's " + std::to_string(slots.size()) + " directories exists";
  if (!slots.empty()) {
    words += " (" + ShowText(slots.front().dir) + (slots.size() > 1 ? " ... " + ShowText(slots.back().dir) : "") + ")";
  }
  words += ": no file takes effect";
  if (!root) return words;
  bool onePartition = LookAt("/etc").kind == EntryKind::kDirectory && !LookAt("/system").found &&
                      !LookAt("/vendor").found;
  if (onePartition) {
    words += "; --root " + ShowText(*root) +
             " looks like one partition (an etc/ at its top, no system/ or vendor/): give it with --map /vendor=" +
             ShowText(*root) + " (or /odm=, /product=)";
  } else {
    words += "; is --root " + ShowText(*root) + " the device's root (the folder that holds system/ and vendor/)?";
  }
  return words;
}

namespace {

// The rest of path after prefix and a '/', or nothing.
std::optional<std::string> After(const std::string& path, const std::string& prefix) {
  // Something must follow the '/': with the prefix "vendor/etc", "vendor/etc/a" gives "a", while
  // "vendor/etc/" and "vendor/etcx/a" give nothing.
  if (prefix.empty() || path.size() <= prefix.size() + 1 || !StartsWith(path, prefix) ||
      path[prefix.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(prefix.size() + 1);
}

}  // namespace

std::optional<std::string> RelativePathHint(const std::vector<Slot>& slots, const std::string& path,
                                            const std::string& kind) {
  // Leading slashes are dropped, so "/vendor/etc/a" and "vendor/etc/a" get the same hint. A path
  // that is empty or only slashes has no name to look for.
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  std::string bare = path.substr(start);
  // The longest end of a directory's path that PATH starts with wins: the
  // whole "vendor/etc" before "etc"; among equals, the highest slot.
  std::optional<std::string> best;
  size_t bestLength = 0;
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    const std::string& dir = slot->dir;
    if (dir.empty() || dir[0] != '/') continue;
    // Cuts the directory at each '/': "/vendor/etc" yields "vendor/etc" at cut 0, then "etc" at
    // cut 7.
    for (size_t cut = 0; cut != std::string::npos && cut < dir.size(); cut = dir.find('/', cut + 1)) {
      std::string end = dir.substr(cut + 1);
      std::optional<std::string> rel = After(bare, end);
      // The <= keeps the earlier find on a tie, which is the higher slot because the walk runs
      // from the back. The hint is given only when the file is really there.
      if (!rel || end.size() <= bestLength || !LookAt(dir + "/" + *rel).found) continue;
      best = "PATH is relative to the " + kind + " directories; did you mean " + ShowText(*rel) + " (in " +
             ShowText(dir) + ", slot " + std::to_string(slot->number) + ")?";
      bestLength = end.size();
    }
  }
  return best;
}

namespace {

// The names in folder, sorted; none when it cannot be read.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  FolderListing listing = FolderListing::Open(folder);
  while (const dirent* entry = listing.Next()) names.push_back(entry->d_name);
  // Sorting makes the order of the answers independent of the order in which the folder lists its
  // names.
  std::sort(names.begin(), names.end());
  return names;
}

bool Within(const std::string& path, const std::string& folder) {
  // The '/' after the folder's name keeps "/etcx" from passing as part of "/etc"; the root ends in
  // its own slash and needs no such test.
  return path == folder || (path.size() > folder.size() && StartsWith(path, folder) &&
                            (folder == "/" || path[folder.size()] == '/'));
}

bool TouchesAPolicyDirectory(const std::string& dir, const PathLook& look, const std::vector<Slot>& slots) {
  for (const Slot& slot : slots) {
    if (slot.dir.empty() || slot.dir[0] != '/') continue;
    // Tested both ways: a folder inside a policy directory is already covered, and one that
    // contains a policy directory is no separate place.
    if (Within(dir, slot.dir) || Within(slot.dir, dir)) return true;
    PathLook slotLook = LookAt(slot.dir);
    // Equal device and inode numbers mean the same folder under another path, as when a slot's
    // directory is a symbolic link to it.
    if (slotLook.found && slotLook.dev == look.dev && slotLook.ino == look.ino) return true;
  }
  return false;
}

}  // namespace

std::vector<NearMiss> NearMisses(const std::vector<Slot>& slots) {
  std::vector<std::string> candidates{"/etc"};
  for (const std::string& name : Names("/")) {
    PathLook top = LookAt("/" + name);
    // Links are passed over here and again below, so a folder is not offered a second time under a
    // link's name.
    if (!top.link && top.kind == EntryKind::kDirectory) candidates.push_back("/" + name + "/etc");
  }
  std::vector<NearMiss> misses;
  for (const std::string& dir : candidates) {
    PathLook look = LookAt(dir);
    if (look.link || look.kind != EntryKind::kDirectory || TouchesAPolicyDirectory(dir, look, slots)) continue;
    NearMiss miss{dir, 0};
    // Only regular files count, so an etc tree of nothing but folders and links is not reported.
    for (const TreeEntry& entry : WalkTree(dir).entries) miss.files += entry.kind == EntryKind::kRegular ? 1 : 0;
    if (miss.files > 0) misses.push_back(miss);
  }
  return misses;
}

}  // namespace vctool
