// The diff of two copies, as delta --diff, the report and compare --diff
// show it, under the same limits: a unified diff of text, or the line that
// says why there is none.
#ifndef VELTOCUST_TOOL_COMMANDS_COPY_DIFF_H
#define VELTOCUST_TOOL_COMMANDS_COPY_DIFF_H

#include <string>

#include "layers/classify.h"
#include "output/unified_diff.h"

namespace vctool {

// The most a diff compares: configuration files are far smaller, and the
// time of an edit script grows with the lines times the differences, so two
// large files of an image that share nothing must not hold the answer up.
constexpr long long kDiffLimit = 1024 * 1024;
constexpr size_t kDiffLineLimit = 20000;

struct PairDiff {
  bool text = false;     // both text within the limits: diff and changes are set
  std::string diff;      // for text: the unified diff
  LineChanges changes;   // for text: the lines it adds and removes
  std::string instead;   // otherwise: what is said instead, a line
};

// From one copy to the other; the labels are shown as they are given (escaped already).
PairDiff DiffCopies(const std::string& fromLabel, const CopyBytes& from, const std::string& toLabel,
                    const CopyBytes& to);

// An overridden regular file under a regular file: the pairs that have a diff.
bool HasDiff(const ClassifiedCopy& entry);

// The diff from a hidden copy to the copy above it; entry must be one HasDiff names.
PairDiff DiffOf(const ClassifiedCopy& entry);

// A diff coloured as git colours one.
std::string PaintDiff(const std::string& diff, bool colour);

}  // namespace vctool

#endif
