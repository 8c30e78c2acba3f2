// No library reads EROFS folders (erofs-utils ships none), so this reads
// what fsck.erofs reads of them and nothing more: the superblock, the
// inodes of the entries, and the folders' blocks, which mkfs.erofs stores
// flat, their last block inline after the inode or not. File data is
// never read. The structures are parsed by erofs_format.h, which the
// reader of images in part (erofs_reader.cpp) shares.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "view/erofs_format.h"
#include "view/image_names.h"

namespace vctool {
namespace {

using erofs::DirentWalk;
using erofs::Inode;
using erofs::IsFolderMode;
using erofs::kFlatInline;
using erofs::kFlatPlain;

class Walk {
 public:
  Walk(erofs::Image& reader, uint64_t imageSize, uint64_t most) : reader_(reader), budget_(imageSize), most_(most) {}

  NamesCheck Run() {
    Inode root;
    if (!reader_.ReadInode(reader_.super().rootNid, root) || !IsFolderMode(root.mode)) return Corrupt("its root is not a folder");
    folders_.push_back({reader_.super().rootNid, 0, ""});
    depths_.push_back(0);
    seen_.emplace(reader_.super().rootNid, 0);
    for (size_t i = 0; i < folders_.size(); ++i) {
      Inode folder;
      if (!reader_.ReadInode(folders_[i].id, folder)) return Corrupt("the folder " + PathOf(folders_, i) + " cannot be read");
      if (NamesCheck check = ReadFolder(i, folder); check.outcome != NamesCheck::kClean) return check;
    }
    NamesCheck clean;
    clean.fileBytes = fileBytes_;
    clean.special = special_;
    clean.depth = *std::max_element(depths_.begin(), depths_.end());
    return clean;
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
      uint64_t at = (uint64_t{folder.rawBlock} + i) * blockSize;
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

  // One block of entries, checked as mkfs.erofs writes them.
  NamesCheck ReadBlock(size_t index, const std::string& path, const unsigned char* block, size_t length) {
    NamesCheck check;
    DirentWalk walk = erofs::ForEachDirent(block, length, [&](const erofs::Dirent& dirent) {
      check = ReadEntry(index, path, dirent);
      return check.outcome == NamesCheck::kClean;
    });
    if (walk == DirentWalk::kBroken) {
      return Corrupt("the folder " + path + " has a block of entries no mkfs.erofs writes");
    }
    return check;
  }

  NamesCheck ReadEntry(size_t index, const std::string& path, const erofs::Dirent& dirent) {
    std::string_view name = dirent.name;
    if (name == "." || name == "..") return {};
    if (!IsExtractableName(name)) return {NamesCheck::kRefused, BadNameProblem(path, name)};
    // Sorted in each block, but a name may come again in a later one.
    if (!names_.emplace(name).second) return {NamesCheck::kRefused, TwiceNamedProblem(path, name)};
    if (++written_ > most_) return {NamesCheck::kTooMany, ""};
    Inode inode;
    if (!reader_.ReadInode(dirent.nid, inode)) {
      return Corrupt("the folder " + path + " holds an entry whose inode lies past the image's end");
    }
    if (!IsFolderMode(inode.mode)) {
      if (erofs::IsFileMode(inode.mode)) fileBytes_ = inode.size > ~fileBytes_ ? ~uint64_t{0} : fileBytes_ + inode.size;
      unsigned type = inode.mode & 0xF000u;
      special_ = special_ || type == 0x2000u || type == 0x6000u || type == 0xC000u;  // character, block, socket
      return {};
    }
    auto [earlier, fresh] = seen_.emplace(dirent.nid, folders_.size());
    if (!fresh) return {NamesCheck::kRefused, FolderReachedTwiceProblem(path, name, PathOf(folders_, earlier->second))};
    folders_.push_back({dirent.nid, index, std::string(name)});
    depths_.push_back(depths_[index] + 1);
    return {};
  }

  erofs::Image& reader_;
  uint64_t budget_;
  uint64_t most_;
  uint64_t written_ = 0;
  uint64_t fileBytes_ = 0;
  std::vector<FolderOnTheWay> folders_;
  std::vector<unsigned> depths_;  // each folder's, as folders_
  bool special_ = false;
  std::unordered_map<uint64_t, size_t> seen_;  // each folder's index in folders_
  std::unordered_set<std::string> names_;  // of the folder being read
};

}  // namespace

NamesCheck CheckErofsNames(int fd, uint64_t size, uint64_t most, uint64_t offset) {
  erofs::Image reader(fd, offset, size);
  std::string problem;
  if (!reader.ReadSuper(problem)) return {NamesCheck::kRefused, problem};
  return Walk(reader, size, most).Run();
}

}  // namespace vctool
