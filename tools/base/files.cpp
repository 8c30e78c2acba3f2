// Reading, writing and naming files, with EINTR handled once.
#include "base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vctool {

ssize_t ReadSome(int fd, void* into, size_t count) {
  for (;;) {
    ssize_t got = read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t ReadSomeAt(int fd, void* into, size_t count, off_t at) {
  for (;;) {
    ssize_t got = pread(fd, into, count, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool ReadFullyAt(int fd, void* into, size_t count, off_t at) {
  char* bytes = static_cast<char*>(into);
  size_t have = 0;
  while (have < count) {
    ssize_t got = ReadSomeAt(fd, bytes + have, count - have, at + static_cast<off_t>(have));
    if (got < 0) return false;
    if (got == 0) {
      errno = 0;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

std::string ReadAtMost(int fd, size_t maxBytes, int* readError) {
  std::string bytes(maxBytes, '\0');
  size_t done = 0;
  if (readError != nullptr) *readError = 0;
  while (done < bytes.size()) {
    ssize_t got = ReadSome(fd, &bytes[done], bytes.size() - done);
    if (got < 0 && readError != nullptr) *readError = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

int WriteAll(int fd, const void* bytes, size_t count) {
  const char* from = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t wrote = write(fd, from, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    from += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return 0;
}

int WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

int WriteAllAt(int fd, const void* bytes, size_t count, off_t at) {
  const char* from = static_cast<const char*>(bytes);
  for (size_t put = 0; put < count;) {
    ssize_t wrote = pwrite(fd, from + put, count - put, at + static_cast<off_t>(put));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    put += static_cast<size_t>(wrote);
  }
  return 0;
}

pid_t WaitChild(pid_t pid, int* status, int options) {
  for (;;) {
    pid_t got = waitpid(pid, status, options);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> ReadLinkAt(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t got = readlinkat(folder, name.c_str(), &target[0], target.size());
    if (got < 0) return std::nullopt;
    // A target that fills the buffer may have been cut: try a larger one.
    if (static_cast<size_t>(got) < target.size()) {
      target.resize(static_cast<size_t>(got));
      return target;
    }
    if (target.size() >= (1u << 20)) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> ReadLink(const std::string& path) { return ReadLinkAt(AT_FDCWD, path); }

FolderListing::FolderListing(UniqueFd folder) {
  if (!folder) {
    error_ = errno != 0 ? errno : EBADF;
    return;
  }
  dir_.reset(fdopendir(folder.get()));
  if (dir_) {
    folder.release();  // the DIR owns it now
  } else {
    error_ = errno;
  }
}

FolderListing FolderListing::Open(const std::string& path) {
  return FolderListing(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

const dirent* FolderListing::Next() {
  if (!dir_) return nullptr;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir_.get());
    if (!entry) {
      error_ = errno;
      return nullptr;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

int FolderListing::fd() const { return dir_ ? dirfd(dir_.get()) : -1; }

}  // namespace vctool
