// The names in every folder of an ext4 image, read with libext2fs as
// debugfs reads them, for the checks of image_names.h; the one file of the
// tool that includes libext2fs.
#include <ext2fs/ext2fs.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "view/image_names.h"

namespace vctool {
namespace {

struct Walk {
  ext2_filsys fs;
  std::vector<FolderOnTheWay> folders;
  std::unordered_map<ext2_ino_t, size_t> seen;  // each folder's index in folders
  std::unordered_set<std::string> names;  // of the folder being read
  size_t current = 0;
  uint64_t most = 0;
  uint64_t written = 0;  // entries rdump writes: folders, files, links
  uint64_t records = 0;  // every record read, the empty ones too
  uint64_t mostRecords = 0;
  NamesCheck check;
};

// VELTOCUST_IMAGE_MAX_FILES may be as large as it likes.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > ~uint64_t{0} - b ? ~uint64_t{0} : a + b; }

bool IsOwnEntry(const char* name, int length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

int TakeEntry(ext2_ino_t, int, struct ext2_dir_entry* entry, int, int, char*, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  // Folders sharing their blocks would make the walk take the square of
  // the image's size: no image that is not made to do so reads more.
  if (++walk.records > walk.mostRecords) {
    walk.check = {NamesCheck::kRefused, "its folders hold more records than its blocks can"};
    return DIRENT_ABORT;
  }
  if (entry->inode == 0) return 0;
  int length = ext2fs_dirent_name_len(entry);
  if (IsOwnEntry(entry->name, length)) return 0;
  std::string_view name(entry->name, static_cast<size_t>(length));
  if (!IsExtractableName(name)) {
    walk.check = {NamesCheck::kRefused, BadNameProblem(PathOf(walk.folders, walk.current), name)};
    return DIRENT_ABORT;
  }
  if (!walk.names.emplace(name).second) {
    walk.check = {NamesCheck::kRefused, TwiceNamedProblem(PathOf(walk.folders, walk.current), name)};
    return DIRENT_ABORT;
  }
  // rdump decides by the inode's mode, never by the entry's file type.
  struct ext2_inode inode;
  if (ext2fs_read_inode(walk.fs, entry->inode, &inode) != 0) {
    walk.check = {NamesCheck::kUnsure, ""};
    return DIRENT_ABORT;
  }
  bool folder = LINUX_S_ISDIR(inode.i_mode);
  if (folder) {
    auto [earlier, fresh] = walk.seen.emplace(entry->inode, walk.folders.size());
    if (!fresh) {
      walk.check = {NamesCheck::kRefused, FolderReachedTwiceProblem(PathOf(walk.folders, walk.current), name,
                                                                    PathOf(walk.folders, earlier->second))};
      return DIRENT_ABORT;
    }
  }
  if (LINUX_S_ISREG(inode.i_mode)) walk.check.fileBytes = SaturatingAdd(walk.check.fileBytes, EXT2_I_SIZE(&inode));
  if (folder || LINUX_S_ISREG(inode.i_mode) || LINUX_S_ISLNK(inode.i_mode)) {
    if (++walk.written > walk.most) {
      walk.check = {NamesCheck::kTooMany, ""};
      return DIRENT_ABORT;
    }
  }
  if (folder) walk.folders.push_back({entry->inode, walk.current, std::string(name)});
  return 0;
}

}  // namespace

NamesCheck CheckExt4Names(const char* path, uint64_t most) {
  ext2_filsys fs = nullptr;
  // As debugfs opens it, and past checksums: what it would stop at is
  // left to it, but no name it could reach goes unread.
  int flags = EXT2_FLAG_SOFTSUPP_FEATURES | EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS;
  if (ext2fs_open(path, flags, 0, 0, unix_io_manager, &fs) != 0) return {NamesCheck::kUnsure, ""};
  // Checksums are not what this walk is for (debugfs checks them as it
  // reads), and they are most of its cost: computed for every inode read,
  // even when their errors are ignored. The image is never written.
  ext2fs_clear_feature_metadata_csum(fs->super);
  Walk walk;
  walk.fs = fs;
  walk.most = most;
  // A record takes 12 bytes at the least, of a block (or an inode) of the
  // folder's own: the records of all folders fit in the image's bytes.
  blk64_t blocks = ext2fs_blocks_count(fs->super);
  uint64_t bytes = blocks > ~uint64_t{0} / fs->blocksize ? ~uint64_t{0} : blocks * fs->blocksize;
  walk.mostRecords = SaturatingAdd(bytes / 12, 16);
  walk.folders.push_back({EXT2_ROOT_INO, 0, ""});
  walk.seen.emplace(EXT2_ROOT_INO, 0);
  for (size_t i = 0; i < walk.folders.size() && walk.check.outcome == NamesCheck::kClean; ++i) {
    walk.current = i;
    walk.names.clear();
    errcode_t error = ext2fs_dir_iterate2(fs, static_cast<ext2_ino_t>(walk.folders[i].id), DIRENT_FLAG_INCLUDE_EMPTY, nullptr, TakeEntry, &walk);
    if (error != 0 && walk.check.outcome == NamesCheck::kClean) walk.check = {NamesCheck::kUnsure, ""};
  }
  ext2fs_close_free(&fs);
  return walk.check;
}

}  // namespace vctool
