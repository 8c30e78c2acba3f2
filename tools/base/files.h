// Reading, writing and naming files through descriptors, with EINTR
// handled here once: every room of the tool reads and writes through these.
#ifndef VELTOCUST_TOOL_BASE_FILES_H
#define VELTOCUST_TOOL_BASE_FILES_H

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace vctool {

// read(2) and pread(2), retried while a signal interrupts them.
ssize_t ReadSome(int fd, void* into, size_t count);
ssize_t ReadSomeAt(int fd, void* into, size_t count, off_t at);

// All count bytes at at. False when a read fails (errno says why) or the
// file ends first (errno is then 0).
bool ReadFullyAt(int fd, void* into, size_t count, off_t at);

// Up to maxBytes of what fd gives, read until its end or the limit. A
// failed read ends it as the end does; with readError, that read's errno
// goes there (0 when none failed): a file that cannot be read is not one
// that is empty.
std::string ReadAtMost(int fd, size_t maxBytes, int* readError = nullptr);

// Every byte written, short writes and EINTR retried: 0, or the errno of
// the write that failed (EIO for a write that wrote nothing).
int WriteAll(int fd, const void* bytes, size_t count);
int WriteAll(int fd, std::string_view bytes);
int WriteAllAt(int fd, const void* bytes, size_t count, off_t at);

// waitpid(2), retried while a signal interrupts it.
pid_t WaitChild(pid_t pid, int* status, int options = 0);

// realpath(3); nullopt with errno set.
std::optional<std::string> RealPath(const std::string& path);

// A link's whole target, however long; nullopt with errno set.
std::optional<std::string> ReadLinkAt(int folder, const std::string& name);
std::optional<std::string> ReadLink(const std::string& path);

// The names in a folder, "." and ".." left out; the listing closes its
// descriptor itself.
class FolderListing {
 public:
  // Takes folder (which may be invalid: the listing is then not open).
  explicit FolderListing(UniqueFd folder);
  static FolderListing Open(const std::string& path);

  explicit operator bool() const { return dir_ != nullptr; }
  // The next entry; null at the end or when reading fails (error() then
  // says why).
  const dirent* Next();
  // The errno of a failed open or readdir, else 0.
  int error() const { return error_; }
  // The folder's descriptor, for the *at calls; -1 when not open.
  int fd() const;

 private:
  struct Close {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, Close> dir_;
  int error_ = 0;
};

}  // namespace vctool

#endif
