/*
 * Reads the partition layout of an Android super image and copies single partitions out of it.
 * RawImage::Open comes first: it tells a raw file from a sparse one and maps a sparse one's
 * chunks, so that everything after it works in offsets of the raw image. ReadSuperLayout then
 * checks geometry, header, tables and extents in that order, each step relying on the sizes the
 * one before has bounded. PickSlot narrows the layout to one slot, and CopyPartition writes one
 * partition as a file with holes. The layout checks hand back a cause as text, "" meaning none,
 * which ReadSuperLayout turns into its problem message.
 */
#include "view/super_image.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/image_magic.h"
#include "core/sha256.h"

namespace vctool {
namespace {

// The layout's fixed places and sizes.
constexpr uint64_t kGeometrySize = 4096;         // each copy of the geometry, padded
// Byte 12288, where the first slot's metadata begins.
constexpr uint64_t kMetadataStart = 4096 + 2 * kGeometrySize;  // reserved, geometry, its backup
constexpr uint32_t kGeometryStructSize = 52;
constexpr uint16_t kMajorVersion = 10;
constexpr uint16_t kMaxMinorVersion = 2;
constexpr uint32_t kHeaderSizeV1_0 = 128;
constexpr uint32_t kHeaderSizeV1_2 = 256;
constexpr uint32_t kPartitionSize = 52;
constexpr uint32_t kExtentSize = 24;
constexpr uint32_t kGroupSize = 48;
constexpr uint32_t kBlockDeviceSize = 64;
constexpr uint32_t kNameSize = 36;
constexpr uint32_t kTargetLinear = 0;
constexpr uint32_t kTargetZero = 1;
// Bounds the buffer that ReadSuperLayout allocates from a size the image itself states.
constexpr uint32_t kMaxMetadataSize = 1 << 20;  // far above what a device's tables take
constexpr uint32_t kMaxSlots = 3;
// Sector counts within this limit can be multiplied back into bytes without wrapping 64 bits or a
// signed file offset.
constexpr uint64_t kMostSectors = (1ULL << 48) / kSuperSectorSize;  // a partition of 256 TiB

// The bytes at offset of the file; a file that ends first is as one
// that cannot be read.
bool ReadFully(int fd, uint64_t offset, unsigned char* bytes, size_t count) {
  return ReadFullyAt(fd, bytes, count, static_cast<off_t>(offset));
}

// The vector's size is the number of bytes wanted, so the caller sizes it first.
bool ReadFully(const RawImage& image, uint64_t offset, std::vector<unsigned char>& bytes) {
  return image.Read(offset, bytes.data(), bytes.size());
}

// A raw chunk carries its blocks' bytes, a fill chunk one 4-byte value to repeat, a don't-care
// chunk nothing, and a CRC chunk 4 bytes that stand for no blocks.
constexpr uint16_t kChunkRaw = 0xCAC1;
constexpr uint16_t kChunkFill = 0xCAC2;
constexpr uint16_t kChunkDontCare = 0xCAC3;
constexpr uint16_t kChunkCrc = 0xCAC4;

// stored must point at 32 bytes, the length of a SHA-256 digest.
bool Checksum(const unsigned char* data, size_t size, const unsigned char* stored) {
  Sha256::Digest digest = Sha256::Of(data, size);
  return std::memcmp(digest.data(), stored, digest.size()) == 0;
}

// The SHA-256 of bytes with the 32 bytes at checksumAt taken as zeros
// matches the checksum stored there.
bool ChecksumHolds(std::vector<unsigned char> bytes, size_t checksumAt) {
  // bytes is a copy, so zeroing the field leaves the caller's data as it was. The field must lie
  // inside it: 8 + 32 of the geometry's 52 bytes, 12 + 32 of a header's 128 or more.
  unsigned char stored[32];
  std::memcpy(stored, bytes.data() + checksumAt, sizeof(stored));
  std::memset(bytes.data() + checksumAt, 0, sizeof(stored));
  return Checksum(bytes.data(), bytes.size(), stored);
}

// Where one table lies: offset is in bytes from the end of the header, count in entries.
// ReadSuperLayout keeps four of them in a fixed order the helpers index by: 0 partitions, 1
// extents, 2 groups, 3 block devices.
struct Table {
  uint32_t offset;
  uint32_t count;
  uint32_t entrySize;
};

// A name of the tables: NUL-padded, at most kNameSize bytes, and made of
// the characters partition names use.
bool TableName(const unsigned char* at, std::string& name) {
  // A name that fills all 36 bytes has no NUL after it, so the length limit has to be tested
  // before the byte.
  size_t length = 0;
  while (length < kNameSize && at[length] != 0) ++length;
  name.assign(reinterpret_cast<const char*>(at), length);
  if (name.empty()) return false;
  for (char c : name) {
    // The cast matters: isalnum is undefined for the negative values a plain char may hold.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

std::string Number(uint64_t value) { return std::to_string(value); }

// The slot a name's suffix gives it ('a' for "vendor_a"), or 0.
char SlotSuffix(std::string_view name) {
  // More than two characters are required, so a bare "_a" counts as having no suffix and cutting a
  // suffix off never leaves an empty name.
  size_t n = name.size();
  return n > 2 && name[n - 2] == '_' && (name[n - 1] == 'a' || name[n - 1] == 'b') ? name[n - 1] : 0;
}

// A partition as its table entry gives it, before its extents are read.
struct PartitionEntry {
  std::string name;
  // The partition's extents are the entries from firstExtent up to, not including, firstExtent +
  // extents. ReadPartitionEntries has checked that the range lies in the extent table.
  uint32_t firstExtent = 0;
  uint32_t extents = 0;
};

// Each entry's name, group and range of the extent table. Returns "" or
// the cause.
std::string ReadPartitionEntries(const unsigned char* tables, const Table table[4], std::vector<PartitionEntry>& entries) {
  // The count is already known to fit in the tables, and metadata of at most 1 MiB holds little
  // more than 20,000 entries of 52 bytes.
  entries.reserve(table[0].count);
  for (uint32_t i = 0; i < table[0].count; ++i) {
    const unsigned char* at = tables + table[0].offset + static_cast<size_t>(i) * kPartitionSize;
    PartitionEntry entry;
    if (!TableName(at, entry.name)) return "partition " + Number(i) + " has no valid name";
    entry.firstExtent = Little32(at + 40);
    entry.extents = Little32(at + 44);
    uint32_t group = Little32(at + 48);
    // The group only has to exist; it is not kept in the entry.
    if (group >= table[2].count) return entry.name + " names group " + Number(group) + ", which is not there";
    // Subtracting avoids a 32-bit sum that wraps. With a table of 10, 4294967290 extents from
    // extent 8 would add up to 2 and pass, while 10 - 8 = 2 refuses them. A partition without
    // extents may name the very end of the table.
    if (entry.firstExtent > table[1].count || entry.extents > table[1].count - entry.firstExtent) {
      return entry.name + " names extents past the extent table: " + Number(entry.extents) + " from extent " +
             Number(entry.firstExtent) + ", and the table holds " + Number(table[1].count);
    }
    entries.push_back(std::move(entry));
  }
  return "";
}

// One name twice, or "vendor" beside "vendor_a", would be one mount point
// of a slot twice, and which one the view showed would be a guess. Sorted,
// so that 20,000 names take n log n comparisons. Returns "" or the cause.
std::string FindNameClash(const std::vector<PartitionEntry>& entries) {
  // The views point into the entries' own strings, so entries must stay unchanged while this list
  // is in use.
  std::vector<std::pair<std::string_view, std::string_view>> names;  // {without the suffix, whole}
  names.reserve(entries.size());
  for (const PartitionEntry& entry : entries) {
    std::string_view name = entry.name;
    names.emplace_back(name.substr(0, name.size() - (SlotSuffix(name) != 0 ? 2 : 0)), name);
  }
  // Pairs sort by base, then by whole name, which puts "vendor" ahead of "vendor_a" and
  // "vendor_b", and equal names side by side.
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i].second == names[i - 1].second) return "two partitions are named " + std::string(names[i].second);
  }
  // With duplicates ruled out, a bare name is the first of its base, so comparing it with its next
  // neighbour is enough. "vendor_a" next to "vendor_b" passes, since neither is the bare name.
  for (size_t i = 1; i < names.size(); ++i) {
    const auto& [base, name] = names[i - 1];
    if (names[i].first == base && name == base) {
      return "partitions " + std::string(name) + " and " + std::string(names[i].second) + " are both the " +
             std::string(base) + " of slot " + SlotSuffix(names[i].second);
    }
  }
  return "";
}

// lpmake gives each partition extents of its own. Were they shared, the
// layout would grow as partitions times extents, not as the metadata's
// bytes: 5,000 partitions naming the same 20,000 extents are 10^8 copies.
// Sorted by first extent, a range that reaches into any later one reaches
// into the next. Returns "" or the cause.
std::string FindSharedExtent(const std::vector<PartitionEntry>& entries) {
  // Partitions without extents are left out, as they share nothing. Kept in, one with 0 extents
  // from extent 3 would be reported against a partition that holds extents 0 to 4.
  std::vector<size_t> order;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].extents > 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
    // The index breaks ties, so that the same image gives the same message each time; std::sort
    // alone promises no order among equals.
    return std::make_pair(entries[a].firstExtent, a) < std::make_pair(entries[b].firstExtent, b);
  });
  for (size_t i = 1; i < order.size(); ++i) {
    const PartitionEntry& before = entries[order[i - 1]];
    const PartitionEntry& after = entries[order[i]];
    // For example, 5 extents from 0 end before extent 5, so a partition starting at 4 shares
    // extent 4 and one starting at 5 shares none.
    if (after.firstExtent < static_cast<uint64_t>(before.firstExtent) + before.extents) {
      return "partitions " + before.name + " and " + after.name + " share extent " + Number(after.firstExtent);
    }
  }
  return "";
}

// What every extent is checked against.
struct ExtentRules {
  const unsigned char* table;  // the extent table
  uint64_t imageSectors;       // the raw image's whole sectors
  uint64_t firstDataSector;    // where partition data may start
};

// A linear extent where it lies, for the check that none overlap.
struct PlacedExtent {
  // end is the first sector past the extent, so an extent may begin exactly where another ends.
  uint64_t first, end;  // in sectors
  size_t partition;     // its index in the layout
};

// The entry's extents into partition, each linear one inside the image
// and past the metadata. Every number is printed as the table gives it:
// an end computed from a start and a length may wrap. Returns "" or the
// cause.
std::string ReadExtents(const ExtentRules& rules, const PartitionEntry& entry, size_t index, SuperPartition& partition,
                        std::vector<PlacedExtent>& placed) {
  partition.name = entry.name;
  partition.extents.reserve(entry.extents);
  uint64_t sectors = 0;  // the partition's, bounded so that its size is a file's
  // The 32-bit sum cannot wrap, because ReadPartitionEntries has kept it within the table's count.
  for (uint32_t e = entry.firstExtent; e < entry.firstExtent + entry.extents; ++e) {
    const unsigned char* at = rules.table + static_cast<size_t>(e) * kExtentSize;
    SuperExtent extent;
    extent.sectors = Little64(at);
    uint32_t type = Little32(at + 8);
    uint64_t target = Little64(at + 12);
    uint32_t source = Little32(at + 20);
    std::string which = "extent " + Number(e);
    // A zero extent takes no space in the image, so its target and source are not looked at and it
    // is not placed for the overlap check. It still adds its sectors to the partition's size, and
    // unlike a linear one it may hold 0.
    if (type == kTargetZero) {
      extent.zero = true;
    } else if (type != kTargetLinear) {
      return entry.name + " has an extent of unknown type " + Number(type) + " (" + which + ")";
    } else if (source != 0) {
      return entry.name + " has an extent on block device " + Number(source) + ", not in this file (" + which + ")";
    } else if (extent.sectors == 0) {
      return entry.name + " has an empty extent: " + which + " holds 0 sectors";
    } else if (target > rules.imageSectors || extent.sectors > rules.imageSectors - target) {
      // Testing target first keeps the subtraction from wrapping. In an image of 1,000 sectors, an
      // extent at 990 may hold 10 sectors but not 11.
      return entry.name + " has an extent past the end of the file: " + which + " starts at sector " + Number(target) +
             " and holds " + Number(extent.sectors) + " sectors, and the file holds " + Number(rules.imageSectors);
    } else if (target < rules.firstDataSector) {
      return entry.name + " has an extent inside the metadata: " + which + " starts at sector " + Number(target) +
             ", and partition data at sector " + Number(rules.firstDataSector);
    } else {
      extent.firstSector = target;
      placed.push_back({target, target + extent.sectors, index});
    }
    // sectors never exceeds kMostSectors, so this subtraction cannot wrap. For zero extents it is
    // the only limit on length, as the size of the file does not bound them.
    if (extent.sectors > kMostSectors - sectors) return entry.name + " is larger than 256 TiB";
    sectors += extent.sectors;
    partition.extents.push_back(extent);
  }
  return "";
}

// No two linear extents share a sector. Sorted by first sector, an extent
// that reaches into any later one reaches into the next. Returns "" or the
// cause.
std::string FindOverlap(std::vector<PlacedExtent>& placed, const std::vector<SuperPartition>& partitions) {
  // This reorders the caller's list; each item carries its partition's index, so the names can
  // still be found afterwards.
  std::sort(placed.begin(), placed.end(), [](const PlacedExtent& a, const PlacedExtent& b) {
    return std::make_pair(a.first, a.partition) < std::make_pair(b.first, b.partition);
  });
  for (size_t i = 1; i < placed.size(); ++i) {
    // Extents that only touch are fine: one that ends at sector 4096 and one that starts there
    // share nothing.
    if (placed[i].first >= placed[i - 1].end) continue;
    const std::string& before = partitions[placed[i - 1].partition].name;
    const std::string& after = partitions[placed[i].partition].name;
    std::string where = " overlap at sector " + Number(placed[i].first);
    return placed[i - 1].partition == placed[i].partition ? "two extents of " + before + where
                                                           : "extents of " + before + " and " + after + where;
  }
  return "";
}

}  // namespace

// The size of the whole partition, zero extents included, which is also the length CopyPartition
// gives its file. For layouts from ReadSuperLayout the product cannot wrap, since ReadExtents
// bounds the sum.
uint64_t SuperPartition::bytes() const {
  uint64_t sectors = 0;
  for (const SuperExtent& extent : extents) sectors += extent.sectors;
  return sectors * kSuperSectorSize;
}

// Returns true for a raw file too, with no chunks recorded; a file under 28 bytes or without the
// sparse magic counts as raw. fd is kept for later reads, so it must stay open while the image is
// in use. After false, chunks_ may hold only part of the map, so the object must not be read from.
bool RawImage::Open(int fd, uint64_t fileSize, std::string& problem) {
  fd_ = fd;
  size_ = fileSize;
  chunks_.clear();
  unsigned char header[28];
  if (fileSize < sizeof(header) || !ReadFully(fd, 0, header, sizeof(header)) || Little32(header) != kSparseMagic) {
    return true;  // a raw image
  }
  auto fail = [&problem](const std::string& cause) {
    problem = "a corrupt Android sparse image: " + cause;
    return false;
  };
  uint16_t major = Little16(header + 4);
  uint16_t headerSize = Little16(header + 8);
  uint16_t chunkHeaderSize = Little16(header + 10);
  uint32_t blockSize = Little32(header + 12);
  uint32_t blocks = Little32(header + 16);
  uint32_t chunks = Little32(header + 20);
  if (major != 1) return fail("version " + Number(major));
  // Larger headers than these are accepted, and their extra bytes are skipped by stepping with the
  // sizes the file states.
  if (headerSize < 28 || chunkHeaderSize < 12) return fail("headers of " + Number(headerSize) + " and " + Number(chunkHeaderSize) + " bytes");
  // A multiple of 4 lets every block hold a whole number of 4-byte fill values.
  if (blockSize == 0 || blockSize % 4 != 0) return fail("a block size of " + Number(blockSize));
  // Each chunk takes at least its header, so this bounds the loop by the file's size: 1,200 bytes
  // with headers of 12 cannot hold more than 100 chunks.
  if (chunks > fileSize / chunkHeaderSize) return fail(Number(chunks) + " chunks in " + Number(fileSize) + " bytes");
  // at walks the file in bytes, while block counts the raw image's blocks described so far.
  uint64_t at = headerSize;
  uint64_t block = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    unsigned char chunk[12];
    // This also catches a file header that reaches past the end, as at may start beyond fileSize.
    // Later rounds keep at within the file through the check on total.
    if (chunkHeaderSize > fileSize || at > fileSize - chunkHeaderSize || !ReadFully(fd, at, chunk, sizeof(chunk))) {
      return fail("chunk " + Number(i) + " is cut off");
    }
    uint16_t type = Little16(chunk);
    uint64_t count = Little32(chunk + 4);
    uint64_t total = Little32(chunk + 8);
    // A total smaller than the header would wrap here, so it becomes 0 and is refused below.
    uint64_t body = total < chunkHeaderSize ? 0 : total - chunkHeaderSize;
    // A raw chunk of 3 blocks of 4096 bytes needs a body of 12288, a total of 12300 with a 12-byte
    // header. Both factors are below 2^32, so the 64-bit product cannot wrap.
    uint64_t want = type == kChunkRaw ? count * blockSize : type == kChunkFill || type == kChunkCrc ? 4 : 0;
    if (type != kChunkRaw && type != kChunkFill && type != kChunkDontCare && type != kChunkCrc) return fail("chunk " + Number(i) + " of unknown type " + Number(type));
    if (total < chunkHeaderSize || body != want || total > fileSize - at) {
      return fail("chunk " + Number(i) + " of " + Number(total) + " bytes, which its kind and the file do not allow");
    }
    // A CRC chunk covers no blocks, so it gets no place in the map and only moves at forward.
    if (type != kChunkCrc) {
      // block never passes blocks, so the subtraction cannot wrap.
      if (count > blocks - block) return fail("chunks give more than the header's " + Number(blocks) + " blocks");
      Chunk placed{block * blockSize, (block + count) * blockSize, Chunk::kNone, 0, 0};
      if (type == kChunkRaw) {
        placed.kind = Chunk::kData;
        placed.fileOffset = at + chunkHeaderSize;
      } else if (type == kChunkFill) {
        unsigned char fill[4];
        if (!ReadFully(fd, at + chunkHeaderSize, fill, sizeof(fill))) return fail("chunk " + Number(i) + " is cut off");
        placed.kind = Chunk::kFill;
        placed.fill = Little32(fill);
      }
      // Each chunk kept is non-empty and begins where the one before it ended. ChunkAt's binary
      // search and Read's walk from chunk to chunk depend on that.
      if (count > 0) chunks_.push_back(placed);
      block += count;
    }
    at += total;
  }
  // Too few blocks are refused as well, so the map covers the raw image from 0 to its end without
  // a gap.
  if (block != blocks) return fail("chunks give " + Number(block) + " of the header's " + Number(blocks) + " blocks");
  if (chunks_.empty()) chunks_.push_back({0, 0, Chunk::kNone, 0, 0});  // still sparse, and empty
  // From here on the size is that of the raw image, not of the sparse file, and the bounds in Read
  // and KnownZeros follow it.
  size_ = static_cast<uint64_t>(blocks) * blockSize;
  return true;
}

// The index of the first chunk that ends after offset, or chunks_.size() when none does. With
// chunks ending at 4096 and 12288, offset 4095 gives 0 and offset 4096 gives 1.
size_t RawImage::ChunkAt(uint64_t offset) const {
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                [](uint64_t value, const Chunk& chunk) { return value < chunk.rawEnd; });
  return static_cast<size_t>(after - chunks_.begin());
}

bool RawImage::Read(uint64_t offset, unsigned char* into, size_t count) const {
  // Written without offset + count, which could wrap. Past this check a sparse image has a chunk
  // for every byte wanted, so the loop does not run off the map.
  if (offset > size_ || count > size_ - offset) return false;
  if (!sparse()) return ReadFully(fd_, offset, into, count);
  for (size_t i = ChunkAt(offset); count > 0; ++i) {
    const Chunk& chunk = chunks_.at(i);
    size_t part = static_cast<size_t>(std::min<uint64_t>(count, chunk.rawEnd - offset));
    if (chunk.kind == Chunk::kData) {
      if (!ReadFully(fd_, chunk.fileOffset + (offset - chunk.rawStart), into, part)) return false;
    } else {
      // The fill value was read as little-endian, so its lowest byte comes first: 0x04030201
      // repeats as 01 02 03 04. The position is counted from the chunk's start, so a read that
      // begins 5 bytes in starts with 02. A don't-care chunk has fill 0 and reads as zeros.
      for (size_t byte = 0; byte < part; ++byte) {
        into[byte] = static_cast<unsigned char>(chunk.fill >> (8 * ((offset - chunk.rawStart + byte) % 4)));
      }
    }
    into += part;
    offset += part;
    count -= part;
  }
  return true;
}

// True only when the chunk map alone proves the range zero, without reading the file. False means
// not known: a raw image, an empty range, one out of bounds, or a data chunk that may still hold
// zeros.
bool RawImage::KnownZeros(uint64_t offset, uint64_t count) const {
  if (!sparse() || count == 0 || offset > size_ || count > size_ - offset) return false;
  for (size_t i = ChunkAt(offset); i < chunks_.size() && chunks_[i].rawStart < offset + count; ++i) {
    if (chunks_[i].kind == Chunk::kData || chunks_[i].fill != 0) return false;
  }
  return true;
}

// Fills layout from the first copy of the geometry and the first slot's metadata. layout must come
// in with no partitions, because the extent checks index its list by table position. After false
// it may be partly filled, and problem says why.
bool ReadSuperLayout(const RawImage& image, SuperLayout& layout, std::string& problem) {
  uint64_t size = image.size();
  auto fail = [&problem](const std::string& cause) {
    problem = "a corrupt super image: " + cause;
    return false;
  };
  // ---- The geometry
  std::vector<unsigned char> geometry(kGeometryStructSize);
  if (size < kMetadataStart || !ReadFully(image, kSuperGeometryOffset, geometry)) {
    return fail("too short for its geometry (" + Number(size) + " bytes)");
  }
  if (Little32(geometry.data()) != kSuperGeometryMagic) {
    problem = "not a super image: no geometry magic 0x616c4467 at byte 4096";
    return false;
  }
  if (Little32(geometry.data() + 4) != kGeometryStructSize) {
    return fail("a geometry of " + Number(Little32(geometry.data() + 4)) + " bytes, not 52");
  }
  // The checksum comes before the sizes at bytes 40 to 51 are taken up.
  if (!ChecksumHolds(geometry, 8)) return fail("the geometry's checksum does not match");
  uint32_t metadataMaxSize = Little32(geometry.data() + 40);
  uint32_t slots = Little32(geometry.data() + 44);
  uint32_t blockSize = Little32(geometry.data() + 48);
  // The lower limit guarantees a buffer that covers the header fields read below, the last of
  // which ends at byte 128.
  if (metadataMaxSize < kHeaderSizeV1_0 || metadataMaxSize > kMaxMetadataSize || metadataMaxSize % kSuperSectorSize != 0) {
    return fail("metadata of at most " + Number(metadataMaxSize) + " bytes");
  }
  if (slots == 0 || slots > kMaxSlots) return fail(Number(slots) + " metadata slots");
  if (blockSize == 0 || blockSize % kSuperSectorSize != 0) return fail("a logical block size of " + Number(blockSize));
  // For 3 slots of 65536 bytes this is 12288 + 2 * 3 * 65536 = 405504. The 2ULL makes the product
  // 64-bit.
  uint64_t metadataEnd = kMetadataStart + 2ULL * slots * metadataMaxSize;  // every slot and its backup
  if (size < metadataEnd) return fail("too short for its metadata (" + Number(size) + " bytes)");
  layout.metadataSlots = slots;

  // ---- The header of the first slot
  std::vector<unsigned char> metadata(metadataMaxSize);
  if (!ReadFully(image, kMetadataStart, metadata)) return fail("its metadata cannot be read");
  const unsigned char* header = metadata.data();
  if (Little32(header) != kSuperHeaderMagic) return fail("no metadata header magic");
  uint16_t major = Little16(header + 4);
  uint16_t minor = Little16(header + 6);
  if (major != kMajorVersion || minor > kMaxMinorVersion) {
    return fail("metadata version " + Number(major) + "." + Number(minor) + ", which the tool does not know");
  }
  uint32_t headerSize = Little32(header + 8);
  if (headerSize != (minor >= 2 ? kHeaderSizeV1_2 : kHeaderSizeV1_0)) return fail("a header of " + Number(headerSize) + " bytes");
  // Only the header's own bytes are hashed, so its length has to be settled first; the tables have
  // a checksum of their own.
  if (!ChecksumHolds(std::vector<unsigned char>(header, header + headerSize), 12)) {
    return fail("the metadata header's checksum does not match");
  }
  uint32_t tablesSize = Little32(header + 44);
  if (tablesSize > metadataMaxSize - headerSize) return fail("tables of " + Number(tablesSize) + " bytes");
  const unsigned char* tables = header + headerSize;
  // The tables' digest fills bytes 48 to 79 of the header, just ahead of the four table
  // descriptors at byte 80.
  if (!Checksum(tables, tablesSize, header + 48)) return fail("the metadata tables' checksum does not match");
  Table table[4];
  const uint32_t entrySizes[4] = {kPartitionSize, kExtentSize, kGroupSize, kBlockDeviceSize};
  const char* tableNames[4] = {"partition", "extent", "group", "block device"};
  for (int i = 0; i < 4; ++i) {
    const unsigned char* at = header + 80 + 12 * i;
    table[i] = {Little32(at), Little32(at + 4), Little32(at + 8)};
    // The sizes must match exactly, since the readers step through the tables by these constants
    // and not by the stated size.
    if (table[i].entrySize != entrySizes[i]) {
      return fail(std::string("a ") + tableNames[i] + " entry of " + Number(table[i].entrySize) + " bytes");
    }
    // The product is taken in 64 bits: 82,595,525 entries of 52 bytes come to 4 in 32 bits and
    // would seem to fit.
    if (table[i].offset > tablesSize ||
        static_cast<uint64_t>(table[i].count) * table[i].entrySize > tablesSize - table[i].offset) {
      return fail(std::string("the ") + tableNames[i] + " table reaches past the tables");
    }
  }
  if (table[3].count == 0) return fail("no block device");
  // Only the first block device is used; ReadExtents refuses linear extents that lie on another.
  const unsigned char* device = tables + table[3].offset;
  uint64_t firstDataSector = Little64(device);
  // Rounded up, so that a sector the metadata fills only in part still counts as metadata.
  uint64_t metadataEndSector = (metadataEnd + kSuperSectorSize - 1) / kSuperSectorSize;
  if (firstDataSector < metadataEndSector) {
    return fail("partition data that starts inside the metadata: at sector " + Number(firstDataSector) +
                ", and the metadata fills the first " + Number(metadataEndSector) + " sectors");
  }

  // ---- Partitions and their extents
  std::vector<PartitionEntry> entries;
  // The first cause found stops the checks after it. Shared extents must be ruled out before the
  // loop below, which would otherwise copy the same extents once for each partition naming them.
  std::string cause = ReadPartitionEntries(tables, table, entries);
  if (cause.empty()) cause = FindNameClash(entries);
  if (cause.empty()) cause = FindSharedExtent(entries);
  // The division rounds down, so a partial sector at the end of the image is not available to
  // extents.
  ExtentRules rules{tables + table[1].offset, size / kSuperSectorSize, firstDataSector};
  std::vector<PlacedExtent> placed;
  layout.partitions.reserve(entries.size());
  for (size_t i = 0; i < entries.size() && cause.empty(); ++i) {
    // One partition is added per entry, in order, so i is its index in both lists and in the
    // placed extents.
    layout.partitions.emplace_back();
    cause = ReadExtents(rules, entries[i], i, layout.partitions.back(), placed);
  }
  if (cause.empty()) cause = FindOverlap(placed, layout.partitions);
  return cause.empty() || fail(cause);
}

// Fills picked with the slot's partitions, their suffixes removed, and returns the slot used.
// Names without a suffix belong to either slot and are picked in both cases.
char PickSlot(const SuperLayout& layout, char slot, std::vector<SuperPartition>& picked) {
  if (slot == 0) {
    slot = 'a';
    bool aHolds = false, bHolds = false;
    for (const SuperPartition& partition : layout.partitions) {
      bool holds = !partition.extents.empty();
      if (SlotSuffix(partition.name) == 'a') aHolds = aHolds || holds;
      if (SlotSuffix(partition.name) == 'b') bHolds = bHolds || holds;
    }
    // Slot b is chosen only when it alone has extents, as when system_a has 0 and system_b has 3.
    // If both slots have some, or neither does, the answer stays 'a'.
    if (bHolds && !aHolds) slot = 'b';
  }
  picked.clear();
  for (const SuperPartition& partition : layout.partitions) {
    char suffix = SlotSuffix(partition.name);
    if (suffix != 0 && suffix != slot) continue;
    picked.push_back(partition);
    // Cutting the suffix cannot make two picked names equal, since FindNameClash has refused
    // "vendor" beside "vendor_a".
    if (suffix != 0) picked.back().name.resize(partition.name.size() - 2);
  }
  return slot;
}

// Returns 0 or an errno value. out must be an empty file: zeros are skipped and not written, so
// older contents would show through at those places.
int CopyPartition(const RawImage& image, const SuperPartition& partition, int out) {
  constexpr uint64_t kBlock = 1 << 20;
  std::vector<unsigned char> buffer(kBlock);
  uint64_t written = 0;
  for (const SuperExtent& extent : partition.extents) {
    uint64_t bytes = extent.sectors * kSuperSectorSize;
    uint64_t from = extent.firstSector * kSuperSectorSize;
    // A zero extent skips this loop and only moves written forward, which leaves a hole of its
    // length.
    for (uint64_t done = 0; !extent.zero && done < bytes;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, bytes - done));
      // Zeros stay holes, as the image's own are.
      if (!image.KnownZeros(from + done, want)) {
        // Read tells only success or failure, so a failure of either kind is reported as EIO.
        if (!image.Read(from + done, buffer.data(), want)) return EIO;
        // Only the first want bytes are examined; after a short last piece the rest of the buffer
        // is left from an earlier one.
        bool zeros = std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want),
                                 [](unsigned char c) { return c == 0; });
        if (!zeros) {
          // The offset is that in the partition, where its extents follow one another, not the one
          // in the image.
          if (int error = WriteAllAt(out, buffer.data(), want, static_cast<off_t>(written + done))) return error;
        }
      }
      done += want;
    }
    written += bytes;
  }
  // Holes at the end write nothing, so the length has to be set here. A partition of one 1 MiB
  // data extent and one 1 MiB zero extent would otherwise come out at no more than 1 MiB.
  if (ftruncate(out, static_cast<off_t>(written)) != 0) return errno;
  return 0;
}

}  // namespace vctool
