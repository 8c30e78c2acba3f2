// The reader of EROFS images in part (erofs_reader.h). Every offset, length
// and count it takes from the image is checked against the image's length
// before it is used, so that no image makes it read past its end, allocate
// more than the image (or the caller's bound) holds, or loop.
#include "view/erofs_reader.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include <lz4.h>

#include "base/image_magic.h"
#include "view/image_names.h"

namespace vctool {
namespace {

using erofs::Inode;

// Set in featureCompat when the superblock carries a checksum; the constructor verifies it only
// then.
constexpr uint32_t kCompatSuperChecksum = 0x1;
// What mkfs.erofs writes of the incompatible features that this reader
// reads: LZ4's zero padding, big physical clusters (or the compression
// configurations, the same bit) and compressed tails packed inline.
constexpr uint32_t kIncompatZeroPadding = 0x1;
constexpr uint32_t kIncompatBigPcluster = 0x2;
constexpr uint32_t kIncompatTailPacking = 0x10;
// The constructor refuses an image with a bit set outside this mask, since such a feature may
// change how the structures below are laid out.
constexpr uint32_t kIncompatRead = kIncompatZeroPadding | kIncompatBigPcluster | kIncompatTailPacking;
constexpr uint64_t kLinkMost = 4096;

// Both helpers throw, so code after a failed check can rely on it. Fail is for contents or
// requests that do not hold together, Unsupported for forms of EROFS this reader does not take on,
// and callers can tell them apart by type.
[[noreturn]] void Fail(const std::string& why) { throw ErofsError("EROFS: " + why); }
[[noreturn]] void Unsupported(const std::string& why) { throw ErofsUnsupported("EROFS: " + why); }

ErofsEntry::Kind KindOf(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x8000: return ErofsEntry::Kind::kFile;
    case 0x4000: return ErofsEntry::Kind::kFolder;
    case 0xA000: return ErofsEntry::Kind::kLink;
    default: return ErofsEntry::Kind::kOther;
  }
}

bool IsFlat(unsigned layout) { return layout == erofs::kFlatPlain || layout == erofs::kFlatInline; }

// Adds 7, then clears the low three bits: 4148 becomes 4152, and 4152 stays.
uint64_t AlignUp8(uint64_t at) { return (at + 7) & ~uint64_t{7}; }

// A compressed file: its logical clusters (of one block each, as
// mkfs.erofs makes them) are indexed after the inode, either a full index
// of 8 bytes each or compact packs of 2 or 4 bytes each. A head cluster
// starts an extent at its offset in the cluster, whose bytes are a
// physical cluster of one or more blocks (LZ4, or stored plain); the
// clusters up to the next head continue it. The last extent may lie
// inline, after the index.
class CompressedFile {
 public:
  CompressedFile(const erofs::Image& image, const Inode& inode, bool zeroPadding)
      : image_(image), inode_(inode), zeroPadding_(zeroPadding) {}

  // The steps depend on each other: the header gives the flags and cluster count that place the
  // index, and the index must be loaded before a cluster is decoded. Heads are collected first
  // because an extent ends where the next one starts, which is unknown while its own head is read.
  // An empty file has no clusters and gives an empty string.
  std::string Read() {
    ReadHeader();
    ReadIndex();
    std::string bytes(static_cast<size_t>(inode_.size), '\0');
    std::vector<Head> heads;
    for (uint64_t lcn = 0; lcn < clusters_; ++lcn) {
      Cluster cluster = ClusterAt(lcn);
      if (cluster.type == kNonHead) {
        // The first extent must start at byte 0. Without this check and the one on cluster 0's
        // offset, the file's first bytes would belong to no extent and stay zero in the result.
        if (lcn == 0) Fail("a compressed file that starts inside an extent");
        continue;
      }
      if (cluster.clusterOffset >= kClusterSize || (lcn == 0 && cluster.clusterOffset != 0)) {
        Fail("a compressed file's extent starts outside its cluster");
      }
      // A head in cluster 3 at offset 100 starts its extent at 3 * 4096 + 100 = 12388 of the
      // file's bytes.
      uint64_t start = lcn * kClusterSize + cluster.clusterOffset;
      // mkfs.erofs may end the last cluster with a head past the file's end.
      if (start >= inode_.size) break;
      heads.push_back({lcn, start, cluster});
    }
    for (size_t i = 0; i < heads.size(); ++i) {
      // A cluster gives at most one head, at an offset below 4096, so starts rise strictly and the
      // length cannot wrap. Heads at 0 and 5000 in a file of 9000 bytes make extents of 5000 and
      // 4000 bytes.
      uint64_t end = i + 1 < heads.size() ? heads[i + 1].start : inode_.size;
      bool tail = i + 1 == heads.size() && (advise_ & kAdviseInlineTail) != 0;
      ReadExtent(heads[i], tail, bytes.data() + heads[i].start, static_cast<size_t>(end - heads[i].start));
    }
    return bytes;
  }

 private:
  // Fixed, because the constructor accepts only 4096-byte blocks and ReadHeader only clusters of
  // one block.
  static constexpr uint64_t kClusterSize = 4096;
  static constexpr unsigned kClusterBits = 12;
  static constexpr unsigned kPlain = 0, kHead = 1, kNonHead = 2, kHead2 = 3;
  static constexpr uint16_t kAdviseCompact2 = 0x1, kAdviseBig1 = 0x2, kAdviseBig2 = 0x4, kAdviseInlineTail = 0x8;
  static constexpr uint16_t kAdviseRead = kAdviseCompact2 | kAdviseBig1 | kAdviseBig2 | kAdviseInlineTail;
  // A flag above the count in the same field: 0x803 means 3 blocks. With the flag clear, the field
  // is a distance in clusters.
  static constexpr uint32_t kBlockCount = 0x800;  // a non-head's field holds its extent's block count
  static constexpr uint16_t kPartialReference = 0x8000;

  struct Cluster {
    unsigned type = kPlain;
    uint32_t clusterOffset = 0;  // of a head
    uint64_t block = 0;          // of a head
    uint32_t blockCount = 0;     // of a non-head that holds it, else 0
  };
  struct Head {
    uint64_t lcn;
    uint64_t start;
    Cluster cluster;
  };

  void ReadHeader() {
    // The header starts at the first multiple of 8 after the inode and its inline attributes, and
    // the index's position is counted from it.
    headerAt_ = AlignUp8(inode_.inlineAt);
    unsigned char header[8];
    if (!image_.Read(headerAt_, header, sizeof(header))) Fail("a compressed file's header lies past the image's end");
    tailSize_ = Little16(header + 2);
    advise_ = Little16(header + 4);
    if ((Little32(header) & 0x80000000u) != 0 || (advise_ & ~kAdviseRead) != 0) {
      Unsupported("a compressed file stored in fragments or interlaced");
    }
    // Only the low four bits are tested here; a cluster that uses the second algorithm is refused
    // when it is decoded.
    if ((header[6] & 15) != 0) Unsupported("a file compressed with other than LZ4");
    if ((header[7] & 7) != 0) Unsupported("compressed clusters of more than a block");
    bool big1 = (advise_ & kAdviseBig1) != 0, big2 = (advise_ & kAdviseBig2) != 0;
    // BlocksBefore counts by Big(), which is true if either flag is set, so a compact index needs
    // both flags to agree.
    if (inode_.layout == erofs::kCompressedCompact && big1 != big2) Fail("a compact index's big clusters told apart");
    // Rounds up, so a partly filled last cluster counts: 8193 bytes make 3 clusters.
    clusters_ = (inode_.size + kClusterSize - 1) / kClusterSize;
    // Each cluster takes at least 2 bytes of the image.
    if (clusters_ > image_.length() / 2) Fail("a compressed file larger than its index can be");
  }

  // Where a cluster's entry lies, and with it the end of its pack (or of
  // itself, in a full index).
  struct Place {
    uint64_t at;
    unsigned shift;  // 2 or 1: 4 or 2 bytes an entry
    uint64_t packEnd;
  };

  // A compact index is three runs: 4-byte entries up to a 32-byte boundary, 2-byte entries in
  // whole packs of 16, then 4-byte entries for the rest. With the base at 4168 and 50 clusters,
  // with 2-byte packs allowed, the runs hold 6, 32 and 12 entries and start at 4168, 4192 and
  // 4256.
  Place PlaceOf(uint64_t lcn) const {
    if (inode_.layout == erofs::kCompressedFull) {
      // The 16 bytes are the 8-byte header and 8 more before the first entry.
      uint64_t at = headerAt_ + 16 + lcn * 8;
      return {at, 3, at + 8};
    }
    uint64_t base = headerAt_ + 8;
    // For a base at 4168 this is (32 - 8) / 4 = 6 entries. The final % 8 turns the 8 of an already
    // aligned base into 0.
    uint64_t first4 = (32 - base % 32) / 4 % 8;  // aligns the 2-byte packs to 32 bytes
    // Dividing by 16 and multiplying back keeps whole packs only: 44 clusters after the first run
    // give 32, and 12 go to the last run.
    uint64_t compact2 = (advise_ & kAdviseCompact2) != 0 && first4 < clusters_ ? (clusters_ - first4) / 16 * 16 : 0;
    Place place{base, 2, 0};
    if (lcn < first4) {
      place.at = base + lcn * 4;
    } else if (lcn - first4 < compact2) {
      place.at = base + first4 * 4 + (lcn - first4) * 2;
      place.shift = 1;
    } else {
      place.at = base + first4 * 4 + compact2 * 2 + (lcn - first4 - compact2) * 4;
    }
    uint64_t packBytes = place.shift == 2 ? 8 : 32;
    // Each pack lies on a multiple of its own size from the image's start, so the address alone
    // gives its end. Cluster 10 of the example lies at 4200, in the 32-byte pack that ends at
    // 4224.
    place.packEnd = place.at - place.at % packBytes + packBytes;
    return place;
  }

  // Loads the whole index at once, so that decoding clusters, also out of order, needs no more
  // reads. It runs to the end of the last pack, not of the last entry, because a compact pack
  // keeps its block number in its last 4 bytes.
  void ReadIndex() {
    indexAt_ = PlaceOf(0).at;
    indexAt_ -= indexAt_ % 8;
    // An empty file has no last cluster; clusters_ - 1 would wrap.
    indexEnd_ = clusters_ == 0 ? indexAt_ : PlaceOf(clusters_ - 1).packEnd;
    // Must come before the resize, so that the index takes no more memory than the image is long.
    if (indexEnd_ > image_.length()) Fail("a compressed file's index lies past the image's end");
    index_.resize(static_cast<size_t>(indexEnd_ - indexAt_));
    if (!image_.Read(indexAt_, index_.data(), index_.size())) Fail("a compressed file's index cannot be read");
  }

  const unsigned char* IndexBytes(uint64_t at, uint64_t count) const {
    if (at < indexAt_ || at + count > indexEnd_) Fail("a compressed file's index entry lies outside its index");
    return index_.data() + (at - indexAt_);
  }

  Cluster ClusterAt(uint64_t lcn) const {
    Place place = PlaceOf(lcn);
    return inode_.layout == erofs::kCompressedFull ? FullCluster(place) : CompactCluster(place);
  }

  bool Big() const { return (advise_ & (kAdviseBig1 | kAdviseBig2)) != 0; }

  Cluster FullCluster(const Place& place) const {
    const unsigned char* entry = IndexBytes(place.at, 8);
    uint16_t advise = Little16(entry);
    Cluster cluster;
    cluster.type = advise & 3;
    if (cluster.type == kHead2) Unsupported("a file compressed with a second algorithm");
    if (cluster.type == kNonHead) {
      // Bytes 4 to 7 depend on the type: a non-head keeps a 16-bit distance or block count there,
      // a head its 32-bit block number.
      uint16_t delta = Little16(entry + 4);
      if ((delta & kBlockCount) != 0) {
        if (!Big()) Fail("a block count in a file of single-block clusters");
        cluster.blockCount = delta & ~kBlockCount;
      }
      return cluster;
    }
    if ((advise & kPartialReference) != 0) Unsupported("a compressed file's extent that refers to part of another");
    cluster.clusterOffset = Little16(entry + 2);
    cluster.block = Little32(entry + 4);
    return cluster;
  }

  // A compact pack: its entries of encodeBits bits each (the cluster's
  // offset or distance, then its type), then the block of its first head.
  struct Pack {
    const unsigned char* bytes;
    uint64_t size;
    unsigned encodeBits;

    // An entry may start inside a byte, so four bytes are loaded and shifted. Entry 3 of 14 bits
    // starts at bit 42: byte 5, shifted by 2. The low 12 bits are the value and the two above them
    // the type.
    uint32_t Decode(int i, unsigned& type) const {
      unsigned bit = encodeBits * static_cast<unsigned>(i);
      uint32_t value = Little32(bytes + bit / 8) >> (bit % 8);
      type = (value >> kClusterBits) & 3;
      return value & ((1u << kClusterBits) - 1);
    }
  };

  Cluster CompactCluster(const Place& place) const {
    unsigned count = place.shift == 2 ? 2 : 16;
    uint64_t packBytes = uint64_t{count} << place.shift;
    // The last 4 bytes of a pack are its block number and the entries share the rest: (8 - 4) * 8
    // / 2 = 16 bits in a small pack, (32 - 4) * 8 / 16 = 14 in a large one.
    Pack pack{IndexBytes(place.packEnd - packBytes, packBytes), packBytes,
              static_cast<unsigned>((packBytes - 4) * 8 / count)};
    // The entry's nominal place gives only its number in the pack, not where its bits lie: 4200 in
    // the pack from 4192 to 4224 is entry 4.
    int i = static_cast<int>((place.at - (place.packEnd - packBytes)) >> place.shift);
    Cluster cluster;
    uint32_t low = pack.Decode(i, cluster.type);
    if (cluster.type == kHead2) Unsupported("a file compressed with a second algorithm");
    if (cluster.type == kNonHead) {
      if ((low & kBlockCount) != 0) {
        if (!Big()) Fail("a block count in a file of single-block clusters");
        cluster.blockCount = low & ~kBlockCount;
      }
      return cluster;
    }
    cluster.clusterOffset = low;
    // Only one block number is stored for the whole pack; a head's own is that number plus the
    // blocks taken by the heads before it.
    cluster.block = Little32(pack.bytes + pack.size - 4) + BlocksBefore(pack, i);
    return cluster;
  }

  // How far entry i's head lies from the block its pack stores: the blocks
  // of the heads before it in the pack (one each, or with big clusters the
  // count their first non-head holds), and with one-block clusters one
  // more, as mkfs.erofs stores the block before the pack's first head.
  uint64_t BlocksBefore(const Pack& pack, int i) const {
    uint64_t blocks = 0;
    if (!Big()) {
      blocks = 1;
      while (i > 0) {
        unsigned type;
        uint32_t earlier = pack.Decode(--i, type);
        // A non-head holds its distance to its head, so the walk jumps there. For a head at entry
        // 0, non-heads at 1 and 2 and a head at 3, the walk from 3 reads distance 2, lands on 0
        // and returns 2.
        if (type == kNonHead) i -= static_cast<int>(earlier);
        // A negative i means that head lies in an earlier pack, whose blocks the stored number
        // already accounts for.
        if (i >= 0) ++blocks;
      }
      return blocks;
    }
    while (i > 0) {
      unsigned type;
      uint32_t earlier = pack.Decode(--i, type);
      if (type != kNonHead) {
        ++blocks;
      } else if ((earlier & kBlockCount) != 0) {
        // The count belongs to the head just before this entry; stepping over that head keeps it
        // from being counted again as a single block.
        --i;
        blocks += earlier & ~kBlockCount;
      } else if (earlier <= 1) {
        // A non-head at distance 1 is the first after its head and must hold the block count
        // instead of a distance.
        Fail("a compact index's distance no mkfs.erofs writes");
      } else {
        // Lands one past the extent's first non-head, so the next --i reads the block count there.
        // From entry 5 at distance 4, i becomes 3 and entry 2 is read next, the head being entry
        // 1.
        i -= static_cast<int>(earlier) - 2;
      }
    }
    return blocks;
  }

  // The physical bytes of an extent: its blocks, or inline after the index.
  std::vector<unsigned char> PhysicalOf(const Head& head, bool tail) const {
    uint64_t at;
    uint64_t count;
    if (tail) {
      // The inline tail follows the index's last pack directly, and its length comes from the
      // header since no block count covers it.
      at = indexEnd_;
      count = tailSize_;
      if (count == 0 || at % image_.blockSize() + count > image_.blockSize()) Fail("a compressed file's inline tail lies past its block");
    } else {
      uint64_t blocks = 1;
      // A head's type here is kHead or kPlain, as decoding refuses kHead2; plain extents therefore
      // go by the second flag.
      bool big = head.cluster.type == kHead ? (advise_ & kAdviseBig1) != 0 : (advise_ & kAdviseBig2) != 0;
      if (big && head.lcn + 1 < clusters_) {
        // Only the cluster after the head can tell the extent's size in blocks. If it is another
        // head, or there is none, the extent takes one block.
        Cluster next = ClusterAt(head.lcn + 1);
        if (next.type == kNonHead) {
          if (next.blockCount == 0) Fail("a compressed file's big cluster with no block count");
          blocks = next.blockCount;
        }
      }
      at = head.cluster.block * image_.blockSize();
      count = blocks * image_.blockSize();
    }
    // Checked before the buffer is allocated, so a false block count cannot ask for more memory
    // than the image's length.
    if (at > image_.length() || count > image_.length() - at) Fail("a compressed file's extent lies past the image's end");
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    if (!image_.Read(at, bytes.data(), bytes.size())) Fail("a compressed file's extent cannot be read");
    return bytes;
  }

  void ReadExtent(const Head& head, bool tail, char* into, size_t length) const {
    // LZ4 takes its lengths as int, so a longer extent could not be passed to it.
    if (length > static_cast<size_t>(INT32_MAX)) Fail("a compressed file's extent longer than 2 GiB");
    std::vector<unsigned char> physical = PhysicalOf(head, tail);
    if (head.cluster.type == kPlain) {
      // The blocks may hold more than the extent needs, and the surplus is ignored; fewer bytes
      // would leave part of the file unfilled.
      if (length > physical.size()) Fail("a compressed file's plain extent longer than its blocks");
      std::copy_n(physical.begin(), length, into);
      return;
    }
    size_t start = 0;
    // LZ4 ends its data at the blocks' end, after zeros: no LZ4 stream
    // starts with a zero byte.
    if (zeroPadding_) {
      while (start < physical.size() && physical[start] == 0) ++start;
      // Without this, a physical cluster of zeros alone would reach LZ4 as empty input.
      if (start == physical.size()) Fail("a compressed file's extent holds no data");
    }
    // Target length and capacity are both the extent's length, so LZ4 stops there and never writes
    // into the next extent's bytes. A stream that yields less, or an error's negative result,
    // fails the comparison below.
    int made = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(physical.data() + start), into,
                                           static_cast<int>(physical.size() - start), static_cast<int>(length),
                                           static_cast<int>(length));
    if (made != static_cast<int>(length)) Fail("a compressed file's extent does not decompress to its length");
  }

  // Both references are borrowed: the image and the inode must outlive this object, as they do in
  // ReadCompressed, which uses it within one expression.
  const erofs::Image& image_;
  const Inode& inode_;
  bool zeroPadding_;
  uint64_t headerAt_ = 0;
  uint16_t tailSize_ = 0;
  uint16_t advise_ = 0;
  uint64_t clusters_ = 0;
  uint64_t indexAt_ = 0;
  // Set by ReadIndex; it bounds the index and is also where an inline tail starts.
  uint64_t indexEnd_ = 0;
  std::vector<unsigned char> index_;
};

}  // namespace

// Refuses whatever the other methods could not read, by throwing, so a reader that exists has a
// parsed superblock and 4096-byte blocks. The superblock comes first because the block size is
// taken from it.
ErofsReader::ErofsReader(int fd, uint64_t offset, uint64_t length) : image_(fd, offset, length) {
  std::string problem;
  if (!image_.ReadSuper(problem)) Fail(problem);
  const erofs::Superblock& super = image_.super();
  // mkfs.erofs writes blocks of the page's size, and the checksum covers
  // the rest of the first block.
  if (super.blockBits != 12) Unsupported("block size 2^" + std::to_string(super.blockBits));
  if ((super.featureIncompat & ~kIncompatRead) != 0) {
    // Room for the eight digits of a 32-bit value and the final NUL.
    char hex[9];
    snprintf(hex, sizeof(hex), "%x", super.featureIncompat & ~kIncompatRead);
    Unsupported(std::string("incompatible features 0x") + hex);
  }
  if (super.extraDevices != 0) Unsupported("extra devices");
  if ((super.featureCompat & kCompatSuperChecksum) != 0) {
    // The block size must be settled before this: the superblock starts at byte 1024, so with
    // 512-byte blocks the subtraction would wrap.
    std::vector<unsigned char> block(image_.blockSize() - kErofsSuperOffset);
    if (!image_.Read(kErofsSuperOffset, block.data(), block.size())) Fail("the superblock's block is cut short");
    // The checksum is computed with its own field, bytes 4 to 7, taken as zero.
    std::fill(block.begin() + 4, block.begin() + 8, 0);
    if (erofs::Crc32c(~0u, block.data(), block.size()) != super.checksum) Fail("the superblock's checksum is wrong");
  }
}

Inode ErofsReader::InodeOf(uint64_t nid) const {
  Inode inode;
  if (!image_.ReadInode(nid, inode)) Fail("inode " + std::to_string(nid) + " lies past the image's end");
  return inode;
}

// The entry keeps the nid, not the inode; later calls on the entry read the inode again through
// it.
ErofsEntry ErofsReader::EntryOf(uint64_t nid) const {
  Inode inode = InodeOf(nid);
  ErofsEntry entry;
  entry.kind = KindOf(inode.mode);
  entry.mode = inode.mode;
  entry.size = inode.size;
  entry.nid = nid;
  return entry;
}

ErofsEntry ErofsReader::Root() const {
  ErofsEntry root = EntryOf(image_.super().rootNid);
  if (root.kind != ErofsEntry::Kind::kFolder) Fail("its root is not a folder");
  return root;
}

// Hands visit each block of a folder in order until it returns false. The buffer is reused, so
// views into a block hold only during that call.
template <class Visit>
void ErofsReader::ForEachFolderBlock(const ErofsEntry& folder, Visit&& visit) const {
  if (folder.kind != ErofsEntry::Kind::kFolder) Fail("inode " + std::to_string(folder.nid) + " is not a folder");
  Inode inode = InodeOf(folder.nid);
  if (!IsFlat(inode.layout)) Unsupported("a folder stored compressed or in chunks");
  // Bounds the number of blocks the loop can go through, since the size comes from the image.
  if (inode.size > image_.length()) Fail("a folder larger than the image");
  uint64_t blockSize = image_.blockSize();
  uint64_t blocks = (inode.size + blockSize - 1) / blockSize;
  std::vector<unsigned char> block(blockSize);
  for (uint64_t i = 0; i < blocks; ++i) {
    // A folder of 5000 bytes gives blocks of 4096 and 904 bytes; entries are parsed only within
    // that length.
    size_t length = static_cast<size_t>(std::min(blockSize, inode.size - i * blockSize));
    uint64_t at = (inode.rawBlock + i) * blockSize;
    if (inode.layout == erofs::kFlatInline && i + 1 == blocks) {
      // The inline layout keeps only the last block after the inode; the earlier ones still run on
      // from rawBlock.
      at = inode.inlineAt;
      if (at % blockSize + length > blockSize) Fail("a folder's last block lies past its inode's");
    }
    if (!image_.Read(at, block.data(), length)) Fail("a folder's block lies past the image's end");
    if (!visit(block.data(), length)) return;
  }
}

// Returns nothing for a name that is absent, and for "." and "..", so a path cannot climb through
// it. Damage in the folder is thrown instead.
std::optional<ErofsEntry> ErofsReader::Lookup(const ErofsEntry& folder, std::string_view name) const {
  if (name == "." || name == "..") return std::nullopt;
  std::optional<uint64_t> found;
  ForEachFolderBlock(folder, [&](const unsigned char* block, size_t length) {
    erofs::DirentWalk walk = erofs::ForEachDirent(block, length, [&](const erofs::Dirent& dirent) {
      if (dirent.name == name) found = dirent.nid;
      // Stops the entries, and the same test below stops the blocks. What follows the match is
      // then neither read nor checked.
      return !found;
    });
    if (walk == erofs::DirentWalk::kBroken) Fail("a folder's block of entries no mkfs.erofs writes");
    return !found;
  });
  if (!found) return std::nullopt;
  ErofsEntry entry = EntryOf(*found);
  // An entry that leads back to its own folder would send a caller's descent round without end.
  if (entry.kind == ErofsEntry::Kind::kFolder && entry.nid == folder.nid) Fail("a folder holds itself");
  return entry;
}

// Gathers names and nids from all blocks first and reads the inodes afterwards, keeping the order
// in which the folder stores them.
std::vector<std::pair<std::string, ErofsEntry>> ErofsReader::List(const ErofsEntry& folder) const {
  std::vector<std::pair<std::string, ErofsEntry>> entries;
  std::unordered_set<std::string_view> names;  // views of the entries' own names
  std::vector<std::pair<std::string, uint64_t>> found;
  ForEachFolderBlock(folder, [&](const unsigned char* block, size_t length) {
    erofs::DirentWalk walk = erofs::ForEachDirent(block, length, [&](const erofs::Dirent& dirent) {
      if (dirent.name == "." || dirent.name == "..") return true;
      if (!IsExtractableName(dirent.name)) Fail("a folder holds a name no mkfs.erofs writes");
      found.emplace_back(std::string(dirent.name), dirent.nid);
      return true;
    });
    if (walk == erofs::DirentWalk::kBroken) Fail("a folder's block of entries no mkfs.erofs writes");
    return true;
  });
  entries.reserve(found.size());
  for (auto& [name, nid] : found) {
    ErofsEntry entry = EntryOf(nid);
    if (entry.kind == ErofsEntry::Kind::kFolder && entry.nid == folder.nid) Fail("a folder holds itself");
    entries.emplace_back(std::move(name), entry);
  }
  // Runs only once entries is complete: the set holds views into its strings, and moving a short
  // string to another place would leave its view dangling.
  for (const auto& [name, entry] : entries) {
    if (!names.insert(name).second) Fail("a folder holds a name twice");
  }
  return entries;
}

std::string ErofsReader::ReadFlat(const Inode& inode) const {
  uint64_t blockSize = image_.blockSize();
  // Flat data lies in the image byte for byte, so a larger size is false; it is refused before the
  // string is allocated.
  if (inode.size > image_.length()) Fail("a file larger than the image");
  std::string bytes(static_cast<size_t>(inode.size), '\0');
  uint64_t blocks = (inode.size + blockSize - 1) / blockSize;
  uint64_t flatBytes = inode.size;
  if (inode.layout == erofs::kFlatInline && blocks > 0) {
    // Splits off the inline part: 9000 bytes make 3 blocks, 8192 bytes from rawBlock and 808 from
    // inlineAt.
    flatBytes = (blocks - 1) * blockSize;
    size_t tail = static_cast<size_t>(inode.size - flatBytes);
    if (inode.inlineAt % blockSize + tail > blockSize) Fail("a file's last block lies past its inode's");
    if (!image_.Read(inode.inlineAt, bytes.data() + flatBytes, tail)) Fail("a file's last block lies past the image's end");
  }
  // A file that fits in its inline block has no flat bytes, and rawBlock is then not used.
  if (flatBytes > 0 && !image_.Read(uint64_t{inode.rawBlock} * blockSize, bytes.data(), static_cast<size_t>(flatBytes))) {
    Fail("a file's blocks lie past the image's end");
  }
  return bytes;
}

std::string ErofsReader::LinkTarget(const ErofsEntry& link) const {
  if (link.kind != ErofsEntry::Kind::kLink) Fail("inode " + std::to_string(link.nid) + " is not a link");
  Inode inode = InodeOf(link.nid);
  // Bounds the allocation in ReadFlat more tightly than the image's length does.
  if (inode.size > kLinkMost) Fail("a link's target longer than 4096 bytes");
  if (!IsFlat(inode.layout)) Unsupported("a link stored compressed or in chunks");
  std::string target = ReadFlat(inode);
  // A NUL inside the target would cut it short wherever it is passed on as a C string.
  if (target.empty() || target.find('\0') != std::string::npos) Fail("a link's target no mkfs.erofs writes");
  return target;
}

std::string ErofsReader::ReadFile(const ErofsEntry& file, uint64_t maxBytes) const {
  if (file.kind != ErofsEntry::Kind::kFile) Fail("inode " + std::to_string(file.nid) + " is not a file");
  Inode inode = InodeOf(file.nid);
  // Must come before the layouts are told apart: a compressed file may rightly be larger than the
  // image, so the caller's bound is what limits its allocation.
  if (inode.size > maxBytes) {
    Fail("a file of " + std::to_string(inode.size) + " bytes, more than " + std::to_string(maxBytes));
  }
  switch (inode.layout) {
    case erofs::kFlatPlain:
    case erofs::kFlatInline: return ReadFlat(inode);
    case erofs::kCompressedFull:
    case erofs::kCompressedCompact: return ReadCompressed(inode);
    // Unsupported does not return, so this case cannot fall into the next.
    case erofs::kChunkBased: Unsupported("a file stored in chunks");
    default: Unsupported("a file of layout " + std::to_string(inode.layout));
  }
}

std::string ErofsReader::ReadCompressed(const Inode& inode) const {
  // Zero padding is a feature of the whole image, not of a file, so it is taken from the
  // superblock and handed down.
  bool zeroPadding = (image_.super().featureIncompat & kIncompatZeroPadding) != 0;
  return CompressedFile(image_, inode, zeroPadding).Read();
}

}  // namespace vctool
