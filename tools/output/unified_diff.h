// A unified diff of two texts, as `diff -u` prints one: the edit script
// comes from dtl (Debian's libdtl-dev), grouped into hunks with three
// lines of context, changes at most six common lines apart in one hunk.
#ifndef VELTOCUST_TOOL_OUTPUT_UNIFIED_DIFF_H
#define VELTOCUST_TOOL_OUTPUT_UNIFIED_DIFF_H

#include <string>
#include <string_view>

namespace vctool {

// How many lines an edit script removes and adds.
struct LineChanges {
  long long added = 0;
  long long removed = 0;
};

// "--- fromLabel", "+++ toLabel", then the hunks; a last line without a
// line break is followed by "\ No newline at end of file". Empty when the
// texts are the same. The labels are written as they are given. changes,
// when given, gets the lines added and removed.
std::string UnifiedDiff(const std::string& fromLabel, std::string_view from, const std::string& toLabel,
                        std::string_view to, LineChanges* changes = nullptr);

}  // namespace vctool

#endif
