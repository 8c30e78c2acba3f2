// The tool's reader of EROFS folders, over any bytes (the seeds are small
// images of mkfs.erofs, one block each, some with a name patched to hold
// '/' or a NUL). It must:
//  - never read outside the image nor crash, whatever the inodes and the
//    blocks of entries say, and end on folders that hold one another;
//  - give a cause with every refusal and none otherwise;
//  - answer the same twice, and never pass an image with a bound of no
//    entries that it refuses with no bound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_device.h"
#include "view/image_names.h"

namespace {

constexpr uint64_t kNoBound = ~uint64_t{0};

void CheckCause(const vctool::NamesCheck& check) {
  if ((check.outcome == vctool::NamesCheck::kRefused) == check.problem.empty()) {
    vcfuzz::Broken("a names check's cause", check.problem, "one exactly when refused");
  }
  if (check.outcome == vctool::NamesCheck::kUnsure) vcfuzz::Broken("an EROFS names check", "unsure", "certain");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) vcfuzz::Broken("memfd_create", "failed", "a descriptor");
  if (write(fd, data, size) != static_cast<ssize_t>(size)) vcfuzz::Broken("the image", "short", "written");
  vctool::NamesCheck unbounded = vctool::CheckErofsNames(fd, size, kNoBound);
  CheckCause(unbounded);
  vctool::NamesCheck again = vctool::CheckErofsNames(fd, size, kNoBound);
  if (again.outcome != unbounded.outcome || again.problem != unbounded.problem) {
    vcfuzz::Broken("a second names check", again.problem, unbounded.problem);
  }
  if (unbounded.outcome == vctool::NamesCheck::kTooMany) vcfuzz::Broken("an unbounded check", "too many", "any other");
  vctool::NamesCheck none = vctool::CheckErofsNames(fd, size, 0);
  CheckCause(none);
  if (unbounded.outcome == vctool::NamesCheck::kRefused && none.outcome == vctool::NamesCheck::kClean) {
    vcfuzz::Broken("a check bounded at no entries", "clean", "refused or too many");
  }
  close(fd);
  return 0;
}
