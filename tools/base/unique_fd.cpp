// The pipe of two self-closing descriptors.
#include "base/unique_fd.h"

#include <cerrno>

namespace vctool {

int MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags) {
  int ends[2];
  if (pipe2(ends, flags) != 0) return errno;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return 0;
}

}  // namespace vctool
