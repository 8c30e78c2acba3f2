// The diff of an overridden copy against the copy above it that hides it,
// as delta --diff and the report show it, under the same limits.
#ifndef VELTOCUST_TOOL_COMMANDS_COPY_DIFF_H
#define VELTOCUST_TOOL_COMMANDS_COPY_DIFF_H

#include <string>

#include "layers/classify.h"

namespace vctool {

// The diff from a hidden copy to the copy above it, or why there is none.
struct PairDiff {
  bool text = false;
  std::string diff;     // for text: the unified diff
  std::string instead;  // otherwise: what is said instead, a line
};

// An overridden regular file under a regular file: the pairs that have a diff.
bool HasDiff(const ClassifiedCopy& entry);

// entry must be one HasDiff names.
PairDiff DiffOf(const ClassifiedCopy& entry);

}  // namespace vctool

#endif
