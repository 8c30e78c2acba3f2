// A super image's preparation: its metadata read and checked in a sandbox
// (super_image.h), the partitions of one slot that have mount points
// copied out into files of their own, and each of those extracted as a
// partition image is (extract.h).
#ifndef VELTOCUST_TOOL_VIEW_SUPER_EXTRACT_H
#define VELTOCUST_TOOL_VIEW_SUPER_EXTRACT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The super image split into split, an empty folder, in a sandbox that
// sees the image and it: its metadata read and checked, and each partition
// of the slot that has a mount point copied out into split/NAME.img, its
// zero extents and blocks left as holes, all of them together within what
// budget allows. Returns what the split said: "kind ...", "slot X", then a
// line a partition, "part NAME" or "left NAME why". Throws ImageProblem.
std::string SplitSuperInto(int image, int split, const std::string& what, char slot, const WriteBudget& budget);

// A super image whose partitions of a slot can be read where they lie:
// a raw image, each partition with a mount point in one linear extent.
struct SuperInPlace {
  struct Partition {
    std::string name;  // a name IsMountedPartition knows
    uint64_t offset = 0;  // where it begins in the file, in bytes
    uint64_t length = 0;
  };
  char slot = 'a';
  std::vector<Partition> partitions;
  std::vector<std::string> leftOut;  // "NAME: why", as the extraction records them
  unsigned long long bytes = 0;      // what the extraction would copy out of it
};

// The super image's metadata read and checked in a sandbox, as the
// extraction reads it; nothing when it is sparse, cannot be read (the
// extraction says why) or a partition the view mounts lies in more than
// one extent, or in a zero one.
std::optional<SuperInPlace> ReadSuperInPlace(int image, char slot);

}  // namespace vctool

#endif
