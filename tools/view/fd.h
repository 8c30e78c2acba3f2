// A file descriptor that closes itself.
#ifndef VELTOCUST_TOOL_VIEW_FD_H
#define VELTOCUST_TOOL_VIEW_FD_H

#include <unistd.h>

#include <utility>

namespace vctool {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping hands the old descriptor to other, whose destructor closes it. Assigning from a
  // temporary thus closes the old one when that statement ends, and assigning an Fd to itself
  // changes nothing.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vctool

#endif
