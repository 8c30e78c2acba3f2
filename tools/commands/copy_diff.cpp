#include "commands/copy_diff.h"

#include <algorithm>
#include <utility>

#include "output/text.h"
#include "output/unified_diff.h"

namespace vctool {
namespace {

// The most a diff compares: configuration files are far smaller, and the
// time of an edit script grows with the lines times the differences, so two
// large files of an image that share nothing must not hold the answer up.
constexpr long long kDiffLimit = 1024 * 1024;
constexpr size_t kDiffLineLimit = 20000;

}  // namespace

bool HasDiff(const ClassifiedCopy& entry) {
  return entry.state == CopyState::kOverridden && entry.copy != nullptr && entry.hiddenBy != nullptr &&
         entry.copy->entry->kind == EntryKind::kRegular && entry.hiddenBy->entry->kind == EntryKind::kRegular;
}

PairDiff DiffOf(const ClassifiedCopy& entry) {
  PairDiff result;
  CopyBytes below = ReadBytes(entry.path, kDiffLimit);
  CopyBytes above = ReadBytes(entry.hiddenBy->path, kDiffLimit);
  if (!below.read || !above.read) {
    result.instead = "(no diff: " + ShowText(below.read ? entry.hiddenBy->path : entry.path) + " " +
                     (below.read ? above.problem : below.problem) + ")\n";
    return result;
  }
  if (!IsPlainText(below.bytes) || !IsPlainText(above.bytes)) {
    result.instead = "Binary files " + ShowText(entry.path) + " and " + ShowText(entry.hiddenBy->path) + " differ\n";
    return result;
  }
  for (const auto& [path, bytes] : {std::make_pair(&entry.path, &below.bytes), std::make_pair(&entry.hiddenBy->path, &above.bytes)}) {
    size_t lines = static_cast<size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
    if (lines > kDiffLineLimit) {
      result.instead = "(no diff: " + ShowText(*path) + " has " + std::to_string(lines) + " lines, more than the " +
                       std::to_string(kDiffLineLimit) + " --diff compares)\n";
      return result;
    }
  }
  result.text = true;
  result.diff = UnifiedDiff(ShowText(entry.path), below.bytes, ShowText(entry.hiddenBy->path), above.bytes);
  return result;
}

}  // namespace vctool
