// A super image of dynamic partitions (super.img): its metadata tables
// read and checked, and each logical partition's extents copied out into a
// file of its own. The metadata is outside input: these run inside the
// extractors' sandbox, on descriptors opened for them.
#ifndef VELTOCUST_TOOL_VIEW_SUPER_IMAGE_H
#define VELTOCUST_TOOL_VIEW_SUPER_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vctool {

constexpr uint32_t kSuperGeometryMagic = 0x616C4467;   // at byte 4096
constexpr uint64_t kSuperGeometryOffset = 4096;
constexpr uint64_t kSuperSectorSize = 512;

struct SuperExtent {
  uint64_t sectors = 0;
  bool zero = false;        // reads as zeros; otherwise linear:
  uint64_t firstSector = 0;  // where it starts in the image
};

struct SuperPartition {
  std::string name;  // as the metadata gives it: "system_a", "vendor"
  std::vector<SuperExtent> extents;
  uint64_t bytes() const;
};

struct SuperLayout {
  uint32_t metadataSlots = 0;  // 1, or 2 and more for A/B
  std::vector<SuperPartition> partitions;
};

// Reads and checks the geometry and the first metadata slot of the image
// (fd, of size bytes): magic numbers, sizes, SHA-256 checksums, table
// bounds; every linear extent inside the file, past the metadata, and no
// two overlapping. Returns false with the cause in problem.
bool ReadSuperLayout(int fd, uint64_t size, SuperLayout& layout, std::string& problem);

// The partitions of one slot ('a' or 'b'): a name ending "_a"/"_b" is
// taken for its slot, with the suffix cut; one without a suffix for
// either. slot 0 picks the slot whose partitions have extents, else 'a'.
// Returns the slot taken.
char PickSlot(const SuperLayout& layout, char slot, std::vector<SuperPartition>& picked);

// Copies the partition's extents from image into out (an empty file),
// leaving its zero extents as holes. Returns 0 or an errno.
int CopyPartition(int image, const SuperPartition& partition, int out);

}  // namespace vctool

#endif
