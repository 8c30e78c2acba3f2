// Walking, counting and removing trees of the cache from descriptors.
#include "view/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/files.h"

namespace vctool {

// Walks, counts and removes folder trees through open descriptors. WalkTree and RemoveAt both go
// down by opening each subfolder with OpenFolderAt, where O_NOFOLLOW makes a link fail instead of
// leading elsewhere, and then call themselves on that descriptor. WalkTree adds into one Walked
// shared by the whole recursion, so its caller hands it over fresh and reads there why the walk
// stopped; RemoveAt returns its errno instead.
UniqueFd OpenFolderAt(int folder, const char* name) {
  return UniqueFd(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// mkdirat fails with EEXIST on a name already there, a link included, so an existing folder is
// never handed back as new.
UniqueFd MakeFolderAt(int folder, const char* name) {
  if (mkdirat(folder, name, 0700) != 0) return UniqueFd();
  return UniqueFd(openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void WalkTree(int folder, int depth, unsigned long long most, bool strip, Walked& walked) {
  if (depth > kDepthLimit) {
    walked.tooDeep = true;
    return;
  }
  // A folder of its own opened again, not a copy of the descriptor, which
  // would share the position of every earlier listing of it.
  FolderListing entries(UniqueFd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
  if (!entries) {
    walked.error = entries.error();
    return;
  }
  while (const dirent* entry = entries.Next()) {
    const char* name = entry->d_name;
    // A walk cut here leaves files at most + 1: with most 3, the fourth entry makes 4 > 3. That
    // excess is how a cut shows, here and in the levels above.
    if (++walked.files > most) return;
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // still being written
      walked.error = errno;
      return;
    }
    bool isFolder = S_ISDIR(status.st_mode);
    if (!isFolder) walked.bytes += static_cast<unsigned long long>(status.st_size);
    unsigned long long taken = static_cast<unsigned long long>(status.st_blocks) * 512;
    if (isFolder || S_ISLNK(status.st_mode)) taken = std::max(taken, static_cast<unsigned long long>(status.st_blksize));
    walked.blocks += taken;
    mode_t mode = status.st_mode & 07777;
    mode_t wanted = mode & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // The owner's bits must be back before OpenFolderAt below, which an ordinary user is refused
    // on a folder of mode 0. With strip, a folder of 02050 becomes 0750 and a file of 04755
    // becomes 0755.
    if (isFolder) wanted |= S_IRWXU;
    // Not a link (fchmodat follows one): checked just above, and nothing
    // writes here any more once strip is asked.
    if (strip && !S_ISLNK(status.st_mode) && wanted != mode && fchmodat(folder, name, wanted, 0) != 0) {
      walked.error = errno;
      return;
    }
    if (!isFolder) continue;
    UniqueFd below = OpenFolderAt(folder, name);
    if (!below) {
      if (errno == ENOENT) continue;
      walked.error = errno;
      return;
    }
    WalkTree(below.get(), depth + 1, most, strip, walked);
    if (walked.error != 0 || walked.tooDeep || walked.files > most) return;
  }
}

int RemoveAt(int folder, const char* name, int depth) {
  if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  (void)fchmodat(folder, name, S_IRWXU, 0);  // a folder the image closed (mode 0)
  UniqueFd below = OpenFolderAt(folder, name);
  if (!below) return errno;
  if (depth > 4096) return ELOOP;
  // Names are gathered first, since removing entries during a listing may upset it; the listing is
  // closed before the recursion opens more.
  std::vector<std::string> names;
  {
    FolderListing entries(UniqueFd(openat(below.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
    if (!entries) return entries.error();
    while (const dirent* entry = entries.Next()) names.push_back(entry->d_name);
  }
  for (const std::string& each : names) {
    if (int error = RemoveAt(below.get(), each.c_str(), depth + 1)) return error;
  }
  return unlinkat(folder, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// While held is open its inode number cannot pass to a new folder, so equal device and inode mean
// the same one.
bool StillAt(int folder, const char* name, int held) {
  struct stat there;
  struct stat mine;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(held, &mine) == 0 &&
         there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

}  // namespace vctool
