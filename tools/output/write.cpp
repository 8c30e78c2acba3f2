/*
 * Writes a whole buffer to a descriptor, looping until it is empty or a write fails.
 */
#include "output/write.h"

#include <unistd.h>

#include <cerrno>

namespace vctool {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write, the next round resumes here.
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace vctool
