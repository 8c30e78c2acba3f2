// A super image of dynamic partitions (super.img): its metadata tables
// read and checked, and each logical partition's extents copied out into a
// file of its own. The metadata is outside input: these run inside the
// extractors' sandbox, on descriptors opened for them.
#ifndef VELTOCUST_TOOL_VIEW_SUPER_IMAGE_H
#define VELTOCUST_TOOL_VIEW_SUPER_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/image_magic.h"

namespace vctool {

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

// The bytes of a raw image: the file itself, or what an Android sparse
// image's chunks expand to, read in place without writing the expansion
// out (a sparse super image of 4 GiB would otherwise be written in full).
class RawImage {
 public:
  // Takes fd (of fileSize bytes), reading the sparse header and every
  // chunk header when it is sparse: each chunk's size agrees with its
  // kind, lies inside the file, and the chunks give the header's blocks.
  // Returns false with the cause in problem.
  bool Open(int fd, uint64_t fileSize, std::string& problem);
  bool sparse() const { return !chunks_.empty(); }
  uint64_t size() const { return size_; }
  // count bytes at offset of the raw image; false past its end or when
  // the file cannot be read.
  bool Read(uint64_t offset, unsigned char* into, size_t count) const;
  // The range reads as zeros without reading the file: don't-care or
  // zero-filled chunks.
  bool KnownZeros(uint64_t offset, uint64_t count) const;

 private:
  struct Chunk {
    uint64_t rawStart, rawEnd;
    enum Kind { kData, kFill, kNone } kind;
    uint64_t fileOffset;  // kData
    uint32_t fill;        // kFill
  };
  size_t ChunkAt(uint64_t offset) const;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<Chunk> chunks_;
};

// Reads and checks the geometry and the first metadata slot of the image:
// magic numbers, sizes, SHA-256 checksums, table bounds; no extent
// named by two partitions and no name twice in a slot, so that the layout
// grows with the metadata's bytes; every linear extent inside the image,
// past the metadata, and no two overlapping. Returns false with the cause
// in problem.
bool ReadSuperLayout(const RawImage& image, SuperLayout& layout, std::string& problem);

// The partitions of one slot ('a' or 'b'): a name ending "_a"/"_b" is
// taken for its slot, with the suffix cut; one without a suffix for
// either. slot 0 picks the slot whose partitions have extents, else 'a'.
// Returns the slot taken.
char PickSlot(const SuperLayout& layout, char slot, std::vector<SuperPartition>& picked);

// Copies the partition's extents from image into out (an empty file),
// leaving its zero extents and blocks as holes. Returns 0, or an errno
// (EIO when the image cannot be read).
int CopyPartition(const RawImage& image, const SuperPartition& partition, int out);

}  // namespace vctool

#endif
