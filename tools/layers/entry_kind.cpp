/*
 * Sorts what lstat and stat report about a path into a small set of kinds and gives each kind its
 * words. LookAt asks the file system and leaves the reading of the mode to KindOfMode; nothing is
 * opened, so a FIFO cannot block the caller.
 */
#include "layers/entry_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vctool {

const char* EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular: return "regular file";
    case EntryKind::kDirectory: return "directory";
    case EntryKind::kFifo: return "FIFO";
    case EntryKind::kSocket: return "socket";
    case EntryKind::kCharDevice: return "character device";
    case EntryKind::kBlockDevice: return "block device";
    case EntryKind::kDanglingLink: return "link to nothing";
    case EntryKind::kOther: break;
  }
  return "other entry";
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  if (S_ISCHR(mode)) return EntryKind::kCharDevice;
  if (S_ISBLK(mode)) return EntryKind::kBlockDevice;
  return EntryKind::kOther;
}

PathLook LookAt(const std::string& path) {
  PathLook look;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    look.error = errno;
    return look;
  }
  look.found = true;
  look.link = S_ISLNK(status.st_mode);
  // stat overwrites status, so kind, size, dev and ino below describe the target while link keeps
  // what lstat saw. A failed stat leaves size at -1 and error at 0.
  if (look.link && stat(path.c_str(), &status) != 0) {
    look.kind = EntryKind::kDanglingLink;
    return look;
  }
  look.kind = KindOfMode(status.st_mode);
  look.size = static_cast<long long>(status.st_size);
  look.dev = status.st_dev;
  look.ino = status.st_ino;
  return look;
}

}  // namespace vctool
