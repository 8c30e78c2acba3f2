// What a path leads to, in the words the tool's answers use.
#ifndef VELTOCUST_TOOL_LAYERS_ENTRY_KIND_H
#define VELTOCUST_TOOL_LAYERS_ENTRY_KIND_H

#include <sys/types.h>

#include <string>

namespace vctool {

// One byte: the walk keeps one for every entry.
enum class EntryKind : unsigned char { kRegular, kDirectory, kFifo, kSocket, kCharDevice, kBlockDevice, kDanglingLink, kOther };

// "regular file", "directory", "FIFO", "socket", "character device",
// "block device", "link to nothing", "other entry".
const char* EntryKindName(EntryKind kind);
// The kind of an lstat or stat mode; a link's own mode gives kOther.
EntryKind KindOfMode(mode_t mode);

// What is at path, links followed, without opening it: absent is nullopt-like
// (found false). A link whose target is missing is kDanglingLink.
struct PathLook {
  bool found = false;  // something, even a dangling link, is there
  EntryKind kind = EntryKind::kOther;
  bool link = false;   // the path itself is a symbolic link
  long long size = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  int error = 0;       // errno of the failed lstat when !found
};
PathLook LookAt(const std::string& path);

}  // namespace vctool

#endif
