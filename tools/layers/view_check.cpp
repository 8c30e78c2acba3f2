#include "layers/view_check.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "layers/entry_kind.h"
#include "output/text.h"

namespace vctool {

std::optional<std::string> EmptyViewProblem(const std::vector<Slot>& slots, const std::optional<std::string>& root) {
  for (const Slot& slot : slots) {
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
  if (prefix.empty() || path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 ||
      path[prefix.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(prefix.size() + 1);
}

}  // namespace

std::optional<std::string> RelativePathHint(const std::vector<Slot>& slots, const std::string& path,
                                            const std::string& kind) {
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
    for (size_t cut = 0; cut != std::string::npos && cut < dir.size(); cut = dir.find('/', cut + 1)) {
      std::string end = dir.substr(cut + 1);
      std::optional<std::string> rel = After(bare, end);
      if (!rel || end.size() <= bestLength || !LookAt(dir + "/" + *rel).found) continue;
      best = "PATH is relative to the " + kind + " directories; did you mean " + ShowText(*rel) + " (in " +
             ShowText(dir) + ", slot " + std::to_string(slot->number) + ")?";
      bestLength = end.size();
    }
  }
  return best;
}

}  // namespace vctool
