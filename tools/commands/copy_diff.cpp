/*
 * Compares two copies and colours the result. DiffCopies rules out unreadable, binary and overlong
 * input in that order, so the costly diff runs only on text within the line limit. HasDiff picks
 * the entries that DiffOf may be given, since DiffOf follows hiddenBy without a test.
 */
#include "commands/copy_diff.h"

#include <algorithm>
#include <utility>

#include "output/colour.h"
#include "output/text.h"

namespace vctool {

PairDiff DiffCopies(const std::string& fromLabel, const CopyBytes& from, const std::string& toLabel,
                    const CopyBytes& to) {
  PairDiff result;
  if (!from.read || !to.read) {
    // When neither copy could be read, only the problem of the first is told.
    result.instead = "(no diff: " + (from.read ? toLabel : fromLabel) + " " + (from.read ? to.problem : from.problem) + ")\n";
    return result;
  }
  if (!IsPlainText(from.bytes) || !IsPlainText(to.bytes)) {
    result.instead = "Binary files " + fromLabel + " and " + toLabel + " differ\n";
    return result;
  }
  for (const auto& [label, bytes] : {std::make_pair(&fromLabel, &from.bytes), std::make_pair(&toLabel, &to.bytes)}) {
    // Counts line breaks, so a last line without one is not included; exactly kDiffLineLimit
    // breaks still pass.
    size_t lines = static_cast<size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
    if (lines > kDiffLineLimit) {
      result.instead = "(no diff: " + *label + " has " + std::to_string(lines) + " lines, more than the " +
                       std::to_string(kDiffLineLimit) + " --diff compares)\n";
      return result;
    }
  }
  result.text = true;
  result.diff = UnifiedDiff(fromLabel, from.bytes, toLabel, to.bytes, &result.changes);
  return result;
}

bool HasDiff(const ClassifiedCopy& entry) {
  // The null tests must stay ahead of the kind tests, which follow both pointers.
  return entry.state == CopyState::kOverridden && entry.copy != nullptr && entry.hiddenBy != nullptr &&
         entry.copy->entry->kind == EntryKind::kRegular && entry.hiddenBy->entry->kind == EntryKind::kRegular;
}

PairDiff DiffOf(const ClassifiedCopy& entry) {
  return DiffCopies(ShowText(entry.path), ReadBytes(entry.path, kDiffLimit), ShowText(entry.hiddenBy->path()),
                    ReadBytes(entry.hiddenBy->path(), kDiffLimit));
}

std::string PaintDiff(const std::string& diff, bool colour) {
  if (!colour) return diff;
  std::string out;
  size_t start = 0;
  while (start < diff.size()) {
    size_t end = diff.find('\n', start);
    // The end lies just past the line break, so each pass moves forward and a last line without a
    // break ends the loop.
    end = end == std::string::npos ? diff.size() : end + 1;
    std::string line = diff.substr(start, end - start);
    std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    // The file headers also begin with "-" or "+", so they must be tested before the single
    // characters.
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) {
      out += Paint(bare, Colour::kBold, true) + "\n";
    } else if (line.rfind("@@", 0) == 0) {
      out += Paint(bare, Colour::kCyan, true) + "\n";
    } else if (line[0] == '-') {
      out += Paint(bare, Colour::kRed, true) + "\n";
    } else if (line[0] == '+') {
      out += Paint(bare, Colour::kGreen, true) + "\n";
    } else {
      out += line;
    }
    start = end;
  }
  return out;
}

}  // namespace vctool
