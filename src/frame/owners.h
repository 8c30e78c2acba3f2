// Owners for the library's heap blocks and descriptors, so that every early
// return releases what the call took.
#ifndef VELTOCUST_FRAME_OWNERS_H
#define VELTOCUST_FRAME_OWNERS_H

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "frame/bounded_string.h"
#include "veltocust.h"

namespace veltocust {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

struct DirListDeleter {
  void operator()(CfgDirList* list) const noexcept { free_cfg_dir_list(list); }
};
using DirListPtr = std::unique_ptr<CfgDirList, DirListDeleter>;

// Closes a descriptor on every return.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// malloc + a cleared block; null on failure.
template <class T>
HeapPtr<T> AllocCleared(size_t bytes = sizeof(T)) {
  HeapPtr<T> block(static_cast<T*>(std::malloc(bytes)));
  if (block && memset_s(block.get(), bytes, 0, bytes) != 0) block.reset();
  return block;
}

}  // namespace veltocust

#endif
