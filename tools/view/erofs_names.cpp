// No library reads EROFS folders (erofs-utils ships none), so this reads
// what fsck.erofs reads of them and nothing more: the superblock, the
// inodes of the entries, and the folders' blocks, which mkfs.erofs stores
// flat, their last block inline after the inode or not. File data is
// never read.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/image_magic.h"
#include "view/image_names.h"

namespace vctool {
namespace {

constexpr unsigned kDirentSize = 12;
constexpr unsigned kNameMost = 255;
constexpr unsigned kFlatPlain = 0;
constexpr unsigned kFlatInline = 2;

struct Inode {
  uint16_t mode = 0;
  unsigned layout = 0;
  uint64_t size = 0;
  uint64_t firstBlock = 0;  // of flat data
  uint64_t inlineAt = 0;    // where an inline last block lies
};

class Reader {
 public:
  Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // The superblock; false with the cause.
  bool Open(std::string& problem) {
    unsigned char super[128];
    if (!Read(kErofsSuperOffset, super, sizeof(super)) || Little32(super) != kErofsMagic) {
      problem = "no EROFS superblock";
      return false;
    }
    blockBits_ = super[12];
    if (blockBits_ < 9 || blockBits_ > 16) {
      problem = "block size 2^" + std::to_string(blockBits_);
      return false;
    }
    rootNid_ = Little16(super + 14);
    metaAt_ = static_cast<uint64_t>(Little32(super + 40)) << blockBits_;
    return true;
  }

  uint64_t rootNid() const { return rootNid_; }
  uint64_t blockSize() const { return uint64_t{1} << blockBits_; }

  bool Read(uint64_t offset, unsigned char* into, size_t count) const {
    if (offset > size_ || count > size_ - offset) return false;
    return ReadFullyAt(fd_, into, count, static_cast<off_t>(offset));
  }

  bool ReadInode(uint64_t nid, Inode& inode) {
    if (nid > (size_ - std::min(size_, metaAt_)) / 32) return false;
    uint64_t at = metaAt_ + nid * 32;
    unsigned char bytes[64];
    if (!ReadMeta(at, bytes, 32)) return false;
    bool extended = (Little16(bytes) & 1) != 0;
    if (extended && !ReadMeta(at + 32, bytes + 32, 32)) return false;
    inode.layout = (Little16(bytes) >> 1) & 7;
    unsigned xattrCount = Little16(bytes + 2);
    inode.mode = Little16(bytes + 4);
    inode.size = extended ? Little64(bytes + 8) : Little32(bytes + 8);
    inode.firstBlock = Little32(bytes + 16);
    inode.inlineAt = at + (extended ? 64 : 32) + (xattrCount == 0 ? 0 : 12 + (xattrCount - 1) * 4);
    return true;
  }

 private:
  // Through the last block of inodes read: a folder's entries mostly
  // follow one another there, and a read each would cost a system call.
  bool ReadMeta(uint64_t offset, unsigned char* into, size_t count) {
    uint64_t blockSize = uint64_t{1} << blockBits_;
    uint64_t start = offset - offset % blockSize;
    if (offset + count > start + blockSize) return Read(offset, into, count);
    if (cachedAt_ != start) {
      size_t length = static_cast<size_t>(std::min(blockSize, size_ - std::min(size_, start)));
      cachedAt_ = ~uint64_t{0};  // until the block is read whole
      cache_.resize(blockSize);
      if (!Read(start, cache_.data(), length)) return false;
      cache_.resize(length);
      cachedAt_ = start;
    }
    if (offset - start + count > cache_.size()) return false;
    std::memcpy(into, cache_.data() + (offset - start), count);
    return true;
  }

  int fd_;
  uint64_t size_;
  std::vector<unsigned char> cache_;
  uint64_t cachedAt_ = ~uint64_t{0};
  unsigned blockBits_ = 12;
  uint64_t rootNid_ = 0;
  uint64_t metaAt_ = 0;
};

bool IsFolder(const Inode& inode) { return (inode.mode & 0xF000) == 0x4000; }

class Walk {
 public:
  Walk(Reader& reader, uint64_t imageSize, uint64_t most) : reader_(reader), budget_(imageSize), most_(most) {}

  NamesCheck Run() {
    Inode root;
    if (!reader_.ReadInode(reader_.rootNid(), root) || !IsFolder(root)) return Corrupt("its root is not a folder");
    folders_.push_back({reader_.rootNid(), 0, ""});
    seen_.emplace(reader_.rootNid(), 0);
    for (size_t i = 0; i < folders_.size(); ++i) {
      Inode folder;
      if (!reader_.ReadInode(folders_[i].id, folder)) return Corrupt("the folder " + PathOf(folders_, i) + " cannot be read");
      if (NamesCheck check = ReadFolder(i, folder); check.outcome != NamesCheck::kClean) return check;
    }
    return {};
  }

 private:
  static NamesCheck Corrupt(std::string why) { return {NamesCheck::kRefused, std::move(why)}; }

  NamesCheck ReadFolder(size_t index, const Inode& folder) {
    std::string path = PathOf(folders_, index);
    if (folder.layout != kFlatPlain && folder.layout != kFlatInline) {
      return Corrupt("the folder " + path + " is stored compressed or in chunks, which the tool does not read");
    }
    // Each folder's blocks are its own: no image reads more than it holds.
    if (folder.size > budget_) return Corrupt("its folders take more bytes than the image holds");
    budget_ -= folder.size;
    names_.clear();
    uint64_t blockSize = reader_.blockSize();
    uint64_t blocks = (folder.size + blockSize - 1) / blockSize;
    std::vector<unsigned char> block(blockSize);
    for (uint64_t i = 0; i < blocks; ++i) {
      size_t length = static_cast<size_t>(std::min(blockSize, folder.size - i * blockSize));
      uint64_t at = (folder.firstBlock + i) * blockSize;
      if (folder.layout == kFlatInline && i + 1 == blocks) {
        at = folder.inlineAt;
        // As fsck.erofs: an inline block lies within the inode's own block.
        if (at % blockSize + length > blockSize) return Corrupt("the folder " + path + " has its last block past its inode's");
      }
      if (!reader_.Read(at, block.data(), length)) return Corrupt("the folder " + path + " has a block past the image's end");
      if (NamesCheck check = ReadBlock(index, path, block.data(), length); check.outcome != NamesCheck::kClean) return check;
    }
    return {};
  }

  // One block of entries: twelve bytes each (nid, the name's offset, the
  // type), then their names back to back; the last name ends at the
  // block's end or a NUL.
  NamesCheck ReadBlock(size_t index, const std::string& path, const unsigned char* block, size_t length) {
    auto broken = [&path] { return Corrupt("the folder " + path + " has a block of entries no mkfs.erofs writes"); };
    if (length < kDirentSize) return broken();
    size_t first = Little16(block + 8);
    if (first < kDirentSize || first >= length || first % kDirentSize != 0) return broken();
    size_t count = first / kDirentSize;
    size_t expected = first;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* entry = block + i * kDirentSize;
      size_t nameAt = Little16(entry + 8);
      if (nameAt != expected) return broken();
      size_t nameLength;
      if (i + 1 < count) {
        size_t next = Little16(entry + kDirentSize + 8);
        if (next < nameAt) return broken();
        nameLength = next - nameAt;
      } else {
        nameLength = strnlen(reinterpret_cast<const char*>(block) + nameAt, length - nameAt);
      }
      if (nameLength > kNameMost || nameLength > length - nameAt) return broken();
      expected += nameLength;
      std::string_view name(reinterpret_cast<const char*>(block) + nameAt, nameLength);
      if (name == "." || name == "..") continue;
      if (!IsExtractableName(name)) return {NamesCheck::kRefused, BadNameProblem(path, name)};
      // Sorted in each block, but a name may come again in a later one.
      if (!names_.emplace(name).second) return {NamesCheck::kRefused, TwiceNamedProblem(path, name)};
      if (++written_ > most_) return {NamesCheck::kTooMany, ""};
      uint64_t nid = Little64(entry);
      Inode inode;
      if (!reader_.ReadInode(nid, inode)) {
        return Corrupt("the folder " + path + " holds an entry whose inode lies past the image's end");
      }
      if (!IsFolder(inode)) continue;
      auto [earlier, fresh] = seen_.emplace(nid, folders_.size());
      if (!fresh) return {NamesCheck::kRefused, FolderReachedTwiceProblem(path, name, PathOf(folders_, earlier->second))};
      folders_.push_back({nid, index, std::string(name)});
    }
    return {};
  }

  Reader& reader_;
  uint64_t budget_;
  uint64_t most_;
  uint64_t written_ = 0;
  std::vector<FolderOnTheWay> folders_;
  std::unordered_map<uint64_t, size_t> seen_;  // each folder's index in folders_
  std::unordered_set<std::string> names_;  // of the folder being read
};

}  // namespace

NamesCheck CheckErofsNames(int fd, uint64_t size, uint64_t most) {
  Reader reader(fd, size);
  std::string problem;
  if (!reader.Open(problem)) return {NamesCheck::kRefused, problem};
  return Walk(reader, size, most).Run();
}

}  // namespace vctool
