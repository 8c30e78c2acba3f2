// A file descriptor that closes itself, and a pipe of two of them.
#ifndef VELTOCUST_TOOL_BASE_UNIQUE_FD_H
#define VELTOCUST_TOOL_BASE_UNIQUE_FD_H

#include <fcntl.h>
#include <unistd.h>

namespace vctool {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes what it holds, then holds fd. A close that fails is not
  // retried: on Linux the descriptor is gone whatever close says.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up, unclosed.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// pipe2: 0, or the errno (both ends then stay as they were).
int MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags = O_CLOEXEC);

}  // namespace vctool

#endif
