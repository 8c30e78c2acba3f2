// The parsing of EROFS's superblock and inodes shared by the names check
// and the reader (erofs_format.h).
#include "view/erofs_format.h"

#include <algorithm>
#include <cstring>

#include "base/files.h"
#include "base/image_magic.h"

namespace vctool::erofs {

// Parses into a local and replaces super_ only once the block size is accepted, so a refused image
// leaves the earlier values in place. ReadMeta and ReadInode depend on the block size and metaAt
// set here, so this must succeed before either is called.
bool Image::ReadSuper(std::string& problem) {
  Superblock super;
  if (!Read(kErofsSuperOffset, super.bytes, kSuperBytes) || Little32(super.bytes) != kErofsMagic) {
    problem = "no EROFS superblock";
    return false;
  }
  super.checksum = Little32(super.bytes + 4);
  super.featureCompat = Little32(super.bytes + 8);
  super.blockBits = super.bytes[12];
  if (super.blockBits < 9 || super.blockBits > 16) {
    problem = "block size 2^" + std::to_string(super.blockBits);
    return false;
  }
  super.rootNid = Little16(super.bytes + 14);
  // The field counts blocks: 3 with blockBits 12 gives byte 12288. It is widened before the shift
  // so that high block numbers keep their top bits.
  super.metaAt = static_cast<uint64_t>(Little32(super.bytes + 40)) << super.blockBits;
  super.featureIncompat = Little32(super.bytes + 80);
  super.extraDevices = Little16(super.bytes + 86);
  super_ = super;
  // A block cached under another block size would be cut at the wrong place. The marker is no
  // multiple of a block size, so it matches no start.
  cachedAt_ = ~uint64_t{0};
  return true;
}

bool Image::Read(uint64_t at, void* into, size_t count) const {
  // Subtracting, instead of adding at and count, keeps a huge count from wrapping past the test.
  if (at > length_ || count > length_ - at) return false;
  return ReadFullyAt(fd_, into, count, static_cast<off_t>(offset_ + at));
}

bool Image::ReadMeta(uint64_t at, void* into, size_t count) const {
  uint64_t size = blockSize();
  uint64_t start = at - at % size;
  // The cache holds one block, so a read that crosses into the next goes straight to the
  // descriptor.
  if (at + count > start + size) return Read(at, into, count);
  if (cachedAt_ != start) {
    // The image may end inside this block; the cache then holds only the bytes there are, and the
    // check below refuses the rest.
    size_t cached = static_cast<size_t>(std::min(size, length_ - std::min(length_, start)));
    cachedAt_ = ~uint64_t{0};  // until the block is read whole
    cache_.resize(size);
    if (!Read(start, cache_.data(), cached)) return false;
    cache_.resize(cached);
    cachedAt_ = start;
  }
  if (at - start + count > cache_.size()) return false;
  std::memcpy(into, cache_.data() + (at - start), count);
  return true;
}

bool Image::ReadInode(uint64_t nid, Inode& inode) const {
  uint64_t metaAt = super_.metaAt;
  // Bounding nid first keeps the multiplication from wrapping. A nid equal to the quotient still
  // passes, and ReadMeta then refuses it for want of bytes.
  if (nid > (length_ - std::min(length_, metaAt)) / kInodeSlot) return false;
  uint64_t at = metaAt + nid * kInodeSlot;
  unsigned char bytes[kExtendedInodeSize];
  if (!ReadMeta(at, bytes, kCompactInodeSize)) return false;
  bool extended = (Little16(bytes) & 1) != 0;
  if (extended && !ReadMeta(at + kCompactInodeSize, bytes + kCompactInodeSize, kExtendedInodeSize - kCompactInodeSize)) {
    return false;
  }
  inode.nid = nid;
  inode.extended = extended;
  inode.layout = (Little16(bytes) >> 1) & 7;
  inode.xattrCount = Little16(bytes + 2);
  inode.mode = Little16(bytes + 4);
  inode.size = extended ? Little64(bytes + 8) : Little32(bytes + 8);
  inode.rawBlock = Little32(bytes + 16);
  inode.at = at;
  // The first count stands for 12 bytes and each further one for 4: a count of 3 gives 20, so a
  // compact inode's inlineAt is at + 52.
  unsigned xattrBytes = inode.xattrCount == 0 ? 0 : 12 + (inode.xattrCount - 1u) * 4;
  inode.inlineAt = at + (extended ? kExtendedInodeSize : kCompactInodeSize) + xattrBytes;
  return true;
}

uint32_t Crc32c(uint32_t crc, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, which
    // applies the reflected polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

}  // namespace vctool::erofs
