#include "output/spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"

namespace vctool {
namespace {

// Large enough that a write costs little per byte, small enough to be no
// figure beside the answer's own work.
constexpr size_t kGathered = size_t{1} << 20;

// O_TMPFILE: the file never has a name, so nothing can open it, nothing is
// left behind when the tool dies, and a link in the folder is never
// followed. A folder that cannot hold such a file (an old file system, a
// missing $TMPDIR) gives way to a memfd.
UniqueFd MakeSpoolFile(int* error) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] != '/') folder = "/tmp";
  UniqueFd file(open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file) return file;
  file.reset(memfd_create("veltocust-answer", MFD_CLOEXEC));
  if (!file) *error = errno;
  return file;
}

}  // namespace

void Spool::Write(std::string_view bytes) {
  if (error_ != 0) return;
  size_ += bytes.size();
  if (gathered_.empty() && bytes.size() >= kGathered) {
    WriteOut(bytes);  // a large piece goes as it is, not copied first
    return;
  }
  gathered_.append(bytes);
  if (gathered_.size() >= kGathered) Flush();
}

void Spool::Flush() {
  WriteOut(gathered_);
  gathered_.clear();
}

void Spool::WriteOut(std::string_view bytes) {
  if (error_ != 0 || bytes.empty()) return;
  if (!file_) {
    file_ = MakeSpoolFile(&error_);
    if (error_ != 0) return;
  }
  error_ = WriteAll(file_.get(), bytes);
}

int Spool::Finish() {
  Flush();
  return error_;
}

int Spool::CopyTo(int fd) const {
  if (!file_) return 0;
  std::vector<char> chunk(kGathered);
  for (off_t at = 0;;) {
    ssize_t got = ReadSomeAt(file_.get(), chunk.data(), chunk.size(), at);
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (int error = WriteAll(fd, chunk.data(), static_cast<size_t>(got))) return error;
    at += got;
  }
}

std::string Spool::ReadAll(int* readError) const {
  *readError = 0;
  std::string text(static_cast<size_t>(size_), '\0');
  if (file_ && !ReadFullyAt(file_.get(), text.data(), text.size(), 0)) {
    *readError = errno != 0 ? errno : EIO;
    return std::string();
  }
  return text;
}

}  // namespace vctool
