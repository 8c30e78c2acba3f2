// The reader of EROFS images in part (erofs_reader.h). Every offset, length
// and count it takes from the image is checked against the image's length
// before it is used, so that no image makes it read past its end, allocate
// more than the image (or the caller's bound) holds, or loop.
#include "view/erofs_reader.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/image_magic.h"
#include "view/image_names.h"

namespace vctool {
namespace {

using erofs::Inode;

constexpr uint32_t kCompatSuperChecksum = 0x1;
// What mkfs.erofs writes of the incompatible features that this reader
// reads: LZ4's zero padding, big physical clusters (or the compression
// configurations, the same bit) and compressed tails packed inline.
constexpr uint32_t kIncompatZeroPadding = 0x1;
constexpr uint32_t kIncompatBigPcluster = 0x2;
constexpr uint32_t kIncompatTailPacking = 0x10;
constexpr uint32_t kIncompatRead = kIncompatZeroPadding | kIncompatBigPcluster | kIncompatTailPacking;
constexpr uint64_t kLinkMost = 4096;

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

}  // namespace

ErofsReader::ErofsReader(int fd, uint64_t offset, uint64_t length) : image_(fd, offset, length) {
  std::string problem;
  if (!image_.ReadSuper(problem)) Fail(problem);
  const erofs::Superblock& super = image_.super();
  // mkfs.erofs writes blocks of the page's size, and the checksum covers
  // the rest of the first block.
  if (super.blockBits != 12) Unsupported("block size 2^" + std::to_string(super.blockBits));
  if ((super.featureIncompat & ~kIncompatRead) != 0) {
    Unsupported("incompatible features 0x" + [&] {
      char hex[9];
      snprintf(hex, sizeof(hex), "%x", super.featureIncompat & ~kIncompatRead);
      return std::string(hex);
    }());
  }
  if (super.extraDevices != 0) Unsupported("extra devices");
  if ((super.featureCompat & kCompatSuperChecksum) != 0) {
    std::vector<unsigned char> block(image_.blockSize() - kErofsSuperOffset);
    if (!image_.Read(kErofsSuperOffset, block.data(), block.size())) Fail("the superblock's block is cut short");
    std::fill(block.begin() + 4, block.begin() + 8, 0);
    if (erofs::Crc32c(~0u, block.data(), block.size()) != super.checksum) Fail("the superblock's checksum is wrong");
  }
}

Inode ErofsReader::InodeOf(uint64_t nid) const {
  Inode inode;
  if (!image_.ReadInode(nid, inode)) Fail("inode " + std::to_string(nid) + " lies past the image's end");
  return inode;
}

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

template <class Visit>
void ErofsReader::ForEachFolderBlock(const ErofsEntry& folder, Visit&& visit) const {
  if (folder.kind != ErofsEntry::Kind::kFolder) Fail("inode " + std::to_string(folder.nid) + " is not a folder");
  Inode inode = InodeOf(folder.nid);
  if (!IsFlat(inode.layout)) Unsupported("a folder stored compressed or in chunks");
  if (inode.size > image_.length()) Fail("a folder larger than the image");
  uint64_t blockSize = image_.blockSize();
  uint64_t blocks = (inode.size + blockSize - 1) / blockSize;
  std::vector<unsigned char> block(blockSize);
  for (uint64_t i = 0; i < blocks; ++i) {
    size_t length = static_cast<size_t>(std::min(blockSize, inode.size - i * blockSize));
    uint64_t at = (inode.rawBlock + i) * blockSize;
    if (inode.layout == erofs::kFlatInline && i + 1 == blocks) {
      at = inode.inlineAt;
      if (at % blockSize + length > blockSize) Fail("a folder's last block lies past its inode's");
    }
    if (!image_.Read(at, block.data(), length)) Fail("a folder's block lies past the image's end");
    if (!visit(block.data(), length)) return;
  }
}

std::optional<ErofsEntry> ErofsReader::Lookup(const ErofsEntry& folder, std::string_view name) const {
  if (name == "." || name == "..") return std::nullopt;
  std::optional<uint64_t> found;
  ForEachFolderBlock(folder, [&](const unsigned char* block, size_t length) {
    erofs::DirentWalk walk = erofs::ForEachDirent(block, length, [&](const erofs::Dirent& dirent) {
      if (dirent.name == name) found = dirent.nid;
      return !found;
    });
    if (walk == erofs::DirentWalk::kBroken) Fail("a folder's block of entries no mkfs.erofs writes");
    return !found;
  });
  if (!found) return std::nullopt;
  ErofsEntry entry = EntryOf(*found);
  if (entry.kind == ErofsEntry::Kind::kFolder && entry.nid == folder.nid) Fail("a folder holds itself");
  return entry;
}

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
  for (const auto& [name, entry] : entries) {
    if (!names.insert(name).second) Fail("a folder holds a name twice");
  }
  return entries;
}

std::string ErofsReader::ReadFlat(const Inode& inode) const {
  uint64_t blockSize = image_.blockSize();
  if (inode.size > image_.length()) Fail("a file larger than the image");
  std::string bytes(static_cast<size_t>(inode.size), '\0');
  uint64_t blocks = (inode.size + blockSize - 1) / blockSize;
  uint64_t flatBytes = inode.size;
  if (inode.layout == erofs::kFlatInline && blocks > 0) {
    flatBytes = (blocks - 1) * blockSize;
    size_t tail = static_cast<size_t>(inode.size - flatBytes);
    if (inode.inlineAt % blockSize + tail > blockSize) Fail("a file's last block lies past its inode's");
    if (!image_.Read(inode.inlineAt, bytes.data() + flatBytes, tail)) Fail("a file's last block lies past the image's end");
  }
  if (flatBytes > 0 && !image_.Read(uint64_t{inode.rawBlock} * blockSize, bytes.data(), static_cast<size_t>(flatBytes))) {
    Fail("a file's blocks lie past the image's end");
  }
  return bytes;
}

std::string ErofsReader::LinkTarget(const ErofsEntry& link) const {
  if (link.kind != ErofsEntry::Kind::kLink) Fail("inode " + std::to_string(link.nid) + " is not a link");
  Inode inode = InodeOf(link.nid);
  if (inode.size > kLinkMost) Fail("a link's target longer than 4096 bytes");
  if (!IsFlat(inode.layout)) Unsupported("a link stored compressed or in chunks");
  std::string target = ReadFlat(inode);
  if (target.empty() || target.find('\0') != std::string::npos) Fail("a link's target no mkfs.erofs writes");
  return target;
}

std::string ErofsReader::ReadFile(const ErofsEntry& file, uint64_t maxBytes) const {
  if (file.kind != ErofsEntry::Kind::kFile) Fail("inode " + std::to_string(file.nid) + " is not a file");
  Inode inode = InodeOf(file.nid);
  if (inode.size > maxBytes) {
    Fail("a file of " + std::to_string(inode.size) + " bytes, more than " + std::to_string(maxBytes));
  }
  switch (inode.layout) {
    case erofs::kFlatPlain:
    case erofs::kFlatInline: return ReadFlat(inode);
    case erofs::kCompressedFull:
    case erofs::kCompressedCompact: return ReadCompressed(inode);
    case erofs::kChunkBased: Unsupported("a file stored in chunks");
    default: Unsupported("a file of layout " + std::to_string(inode.layout));
  }
}

std::string ErofsReader::ReadCompressed(const Inode&) const { Unsupported("a compressed file"); }

}  // namespace vctool
