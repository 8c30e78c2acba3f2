// The one parser of EROFS's on-disk structures that the tool reads: the
// superblock, inodes and blocks of folder entries, bounded by the image's
// length. Both the check of an image's names (erofs_names.cpp) and the
// reader of an image in part (erofs_reader.cpp) stand on it; each applies
// its own rules and messages to what it parses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace vctool::erofs {

constexpr unsigned kInodeSlot = 32;  // a nid counts these from the metadata's start
constexpr unsigned kCompactInodeSize = 32;
constexpr unsigned kExtendedInodeSize = 64;
constexpr unsigned kDirentSize = 12;
constexpr unsigned kNameMost = 255;
constexpr unsigned kSuperBytes = 128;

enum Layout : unsigned {
  kFlatPlain = 0,
  kCompressedFull = 1,
  kFlatInline = 2,
  kCompressedCompact = 3,
  kChunkBased = 4,
};

struct Superblock {
  unsigned blockBits = 12;
  uint64_t rootNid = 0;
  uint64_t metaAt = 0;  // bytes from the image's start
  uint32_t checksum = 0;
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint16_t extraDevices = 0;
  unsigned char bytes[kSuperBytes] = {};  // as read, for the checksum
};

struct Inode {
  uint64_t nid = 0;
  bool extended = false;
  unsigned layout = 0;
  uint16_t xattrCount = 0;
  uint16_t mode = 0;
  uint64_t size = 0;
  uint32_t rawBlock = 0;  // flat data's first block; a compressed file's block count
  uint64_t at = 0;        // where the inode lies, from the image's start
  uint64_t inlineAt = 0;  // past the inode and its inline attributes: an inline last block, or compressed indexes
};

// An EROFS image at an offset in a descriptor. Reads are bounded by its
// length; metadata reads go through the last block read, since a folder's
// entries mostly lie in one block of inodes and a read each would cost a
// system call. Not for use by two threads at once.
class Image {
 public:
  Image(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), length_(length) {}

  uint64_t length() const { return length_; }
  uint64_t blockSize() const { return uint64_t{1} << super_.blockBits; }
  const Superblock& super() const { return super_; }

  // The superblock, its block size of 2^9 to 2^16; false with the cause.
  bool ReadSuper(std::string& problem);
  // count bytes at an offset from the image's start; false past its end or on a failed read.
  bool Read(uint64_t at, void* into, size_t count) const;
  bool ReadMeta(uint64_t at, void* into, size_t count) const;
  // The inode of a nid; false if it lies past the image's end.
  bool ReadInode(uint64_t nid, Inode& inode) const;

 private:
  int fd_;
  uint64_t offset_;
  uint64_t length_;
  Superblock super_;
  mutable std::vector<unsigned char> cache_;
  mutable uint64_t cachedAt_ = ~uint64_t{0};
};

inline bool IsFolderMode(uint16_t mode) { return (mode & 0xF000) == 0x4000; }
inline bool IsFileMode(uint16_t mode) { return (mode & 0xF000) == 0x8000; }

struct Dirent {
  uint64_t nid = 0;
  std::string_view name;
};

enum class DirentWalk { kDone, kStopped, kBroken };

// One block of entries: twelve bytes each (nid, the name's offset, the
// type), then their names back to back; the last name ends at the block's
// end or a NUL. visit(const Dirent&) returns false to stop. An entry is
// checked before it is visited, so a block broken past an entry still shows
// that entry first.
template <class Visit>
DirentWalk ForEachDirent(const unsigned char* block, size_t length, Visit&& visit) {
  if (length < kDirentSize) return DirentWalk::kBroken;
  size_t first = Little16(block + 8);
  if (first < kDirentSize || first >= length || first % kDirentSize != 0) return DirentWalk::kBroken;
  size_t count = first / kDirentSize;
  size_t expected = first;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = block + i * kDirentSize;
    size_t nameAt = Little16(entry + 8);
    if (nameAt != expected) return DirentWalk::kBroken;
    size_t nameLength;
    if (i + 1 < count) {
      size_t next = Little16(entry + kDirentSize + 8);
      if (next < nameAt) return DirentWalk::kBroken;
      nameLength = next - nameAt;
    } else {
      nameLength = strnlen(reinterpret_cast<const char*>(block) + nameAt, length - nameAt);
    }
    if (nameLength > kNameMost || nameLength > length - nameAt) return DirentWalk::kBroken;
    expected += nameLength;
    Dirent dirent{Little64(entry), std::string_view(reinterpret_cast<const char*>(block) + nameAt, nameLength)};
    if (!visit(dirent)) return DirentWalk::kStopped;
  }
  return DirentWalk::kDone;
}

// The CRC-32C the superblock's checksum is, with no final inversion.
uint32_t Crc32c(uint32_t crc, const unsigned char* bytes, size_t count);

}  // namespace vctool::erofs
