// A super image's preparation: its metadata read and checked in a sandbox
// (super_image.h), the partitions of one slot that have mount points
// copied out into files of their own, and each of those extracted as a
// partition image is (extract.h).
#ifndef VELTOCUST_TOOL_VIEW_SUPER_EXTRACT_H
#define VELTOCUST_TOOL_VIEW_SUPER_EXTRACT_H

#include <string>

#include "view/extract.h"
#include "view/write_budget.h"

namespace vctool {

// Everything of the super image into partial: each partition into
// partial/NAME (slot 'a' or 'b', or 0 for the one whose partitions have
// extents). Returns the entry's record (kSuperRecord): what the split
// said, each part with its kind. image is the file itself, or a block
// device's copy.
std::string ExtractSuperImage(int image, int partial, const std::string& what, char slot, Progress& progress,
                              WriteBudget& budget);

}  // namespace vctool

#endif
