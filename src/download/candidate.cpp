// One candidate copy of a downloadable file, and the version its
// version.txt declares.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "download/download_internal.h"
#include "frame/log.h"
#include "frame/owners.h"
#include "shared/log_texts.h"

namespace veltocust {
namespace {

constexpr size_t kComposedPathMax = sizeof(_cota_file_info::path);
constexpr size_t kVersionPathMax = 101;
constexpr size_t kCanonicalPathMax = 4096;
// The line buffer, terminator included: a line read holds at most 99
// characters.
constexpr size_t kLineMax = 100;
constexpr size_t kLineReadMax = kLineMax - 1;
// A version file holds a few lines. One that gives this many lines without
// a version is asked, once, whether it is a device or a FIFO.
constexpr int kLinesBeforeDeviceCheck = 64;
// No more than this much of a version file is read: a huge file without a
// version line (a sparse 40 GiB one, say) must not stall every caller.
constexpr size_t kVersionFileReadLimit = size_t{1} << 20;

// Space, tab, line feed, vertical tab, form feed, carriage return: the same
// on every platform, whatever the signedness of char or the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Trims in place; returns the first non-blank character.
char* TrimBlanks(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && IsBlank(text[length - 1])) text[--length] = '\0';
  while (IsBlank(*text)) ++text;
  return text;
}

// The lines of a version file, read with read() straight into the 100-byte
// line buffer, which also holds what has been read past the line handed
// out. The lines are cut as fgets with a 100-byte buffer cuts them, and the
// end of the file is seen when it would see it:
//  - a line is at most 99 bytes and ends after its line break; 99 bytes
//    without one are a line, and the rest comes as a line of its own;
//  - NUL bytes count like any other: the line as text ends at the first;
//  - the end is seen only by a read made for a line that is not complete
//    yet: a last line without a line break ends the file with it, while
//    after a last line break (or a full 99 bytes) the next line finds
//    nothing, which is a failed read (errno 0);
//  - a read that would block (EAGAIN: a FIFO whose writer is idle) gives the
//    bytes already read as a line, and fails when there are none; any other
//    error fails the line.
// Beyond kVersionFileReadLimit bytes a line fails with EFBIG, unless the
// file ends right there.
class VersionLines {
 public:
  VersionLines(int fd, char* buffer) : fd_(fd), buffer_(buffer) {}

  // The next line, terminated in the buffer, or null with errno saying why.
  char* Next() {
    DropLine();
    for (;;) {
      size_t scan = (pending_ < kLineReadMax) ? pending_ : kLineReadMax;
      const void* lineBreak = std::memchr(buffer_, '\n', scan);
      if (lineBreak != nullptr) return HandOut(static_cast<size_t>(static_cast<const char*>(lineBreak) - buffer_) + 1);
      if (pending_ >= kLineReadMax) return HandOut(kLineReadMax);
      // errno cleared first, so that a failure names its real cause and
      // the end of the file reads as "Success".
      size_t want = kLineReadMax - pending_;
      if (readSoFar_ >= kVersionFileReadLimit) {
        want = 1;  // only to see whether the file ends here
      } else if (want > kVersionFileReadLimit - readSoFar_) {
        want = kVersionFileReadLimit - readSoFar_;
      }
      errno = 0;
      ssize_t got = read(fd_, buffer_ + pending_, want);
      if (got > 0) {
        readSoFar_ += static_cast<size_t>(got);
        if (readSoFar_ > kVersionFileReadLimit) {
          errno = EFBIG;
          return nullptr;
        }
        pending_ += static_cast<size_t>(got);
        continue;
      }
      if (got == 0) {
        atEnd_ = true;
        return (pending_ > 0) ? HandOut(pending_) : nullptr;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN && pending_ > 0) return HandOut(pending_);
      return nullptr;
    }
  }

  // The end of the file has been seen (feof).
  bool AtEnd() const { return atEnd_; }

 private:
  // The line is buffer_[0, length); its terminator takes the place of the
  // first byte read past it, which is kept aside until the next line.
  char* HandOut(size_t length) {
    lineLength_ = length;
    if (length < pending_) keptByte_ = buffer_[length];
    buffer_[length] = '\0';
    return buffer_;
  }

  void DropLine() {
    if (lineLength_ == 0) return;
    if (lineLength_ < pending_) {
      buffer_[lineLength_] = keptByte_;
      std::memmove(buffer_, buffer_ + lineLength_, pending_ - lineLength_);
    }
    pending_ -= lineLength_;
    lineLength_ = 0;
  }

  int fd_;
  char* buffer_;            // kLineMax bytes; at most kLineReadMax of them read ahead
  size_t pending_ = 0;      // bytes read into buffer_ and not dropped yet
  size_t lineLength_ = 0;   // the line handed out last, dropped before the next
  char keptByte_ = '\0';
  size_t readSoFar_ = 0;
  bool atEnd_ = false;
};

// A device (version.txt linked to /dev/zero, say) or a FIFO with a busy
// writer reads without end, and a version line may never come. Only a long
// read pays for the question.
bool MayReadWithoutEnd(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode));
}

enum class LineResult { kSkipped, kVersionCopied };

// A line holds at most kLineReadMax bytes, so its value always fits version:
// the copy below cannot fail.
static_assert(kLineReadMax < sizeof(_cota_file_info::version), "a version value fits its field");

// One key=value line; only the first "version" key counts.
LineResult ParseVersionLine(char* line, _cota_file_info* info) {
  char* equals = std::strchr(line, '=');
  if (equals == nullptr) return LineResult::kSkipped;
  *equals = '\0';
  char* value = TrimBlanks(equals + 1);
  char* key = TrimBlanks(line);
  if (key[0] == '\0' || value[0] == '\0') {
    VC_LOGE("invalid key or value");
    return LineResult::kSkipped;
  }
  if (std::strcmp(key, "version") != 0) return LineResult::kSkipped;
  (void)strncpy_s(info->version, sizeof(info->version), value, std::strlen(value));
  return LineResult::kVersionCopied;
}

// False when the version could not be read at all (the caller then logs
// which file it was).
bool ReadVersion(const char* canonicalPath, _cota_file_info* info) {
  HeapPtr<char> line(static_cast<char*>(std::malloc(kLineMax)));
  if (!line) {
    VC_LOGE("failed to malloc tmpBuf");
    return false;
  }
  memset_s(line.get(), kLineMax, 0, kLineMax);
  // O_NONBLOCK: a FIFO at version.txt must not stall the caller. It gives
  // what its writer has already written, and otherwise nothing.
  UniqueFd fd(open(canonicalPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    VC_LOGE(VC_FORMAT_VERSION_OPEN_FAILED, canonicalPath, std::strerror(errno));
    return false;
  }
  VersionLines lines(fd.get(), line.get());
  int linesRead = 0;
  while (!lines.AtEnd()) {
    char* text = lines.Next();
    if (text == nullptr) {
      VC_LOGE(VC_FORMAT_VERSION_READ_FAILED, std::strerror(errno));
      break;
    }
    LineResult result = ParseVersionLine(text, info);
    if (result == LineResult::kVersionCopied) break;
    if (linesRead < kLinesBeforeDeviceCheck && ++linesRead == kLinesBeforeDeviceCheck &&
        MayReadWithoutEnd(fd.get())) {
      // Ends like a read that fails.
      errno = ENXIO;
      VC_LOGE(VC_FORMAT_VERSION_READ_FAILED, std::strerror(errno));
      break;
    }
  }
  return true;
}

}  // namespace

void GetFileInfo(const char* dir, const char* verDir, const char* relPath, _cota_file_info* info) {
  memset_s(info, sizeof(*info), 0, sizeof(*info));
  // A path that does not fit leaves the buffer empty, and so counts as
  // absent: a truncated path would name some other entry.
  if (snprintf_s_join(info->path, kComposedPathMax, shared::kLongestDownloadPath, dir, relPath) == -1) {
    VC_LOGE("failed to snprintf_s info->path");
  }
  info->exists = (access(info->path, F_OK) == 0) ? 1 : 0;
  if (info->exists == 0) {
    memset_s(info->path, kComposedPathMax, 0, kComposedPathMax);
    return;
  }
  char versionPath[kVersionPathMax];
  memset_s(versionPath, sizeof(versionPath), 0, sizeof(versionPath));
  if (snprintf_s(versionPath, sizeof(versionPath), sizeof(versionPath) - 1, "%s/%s/%s", dir, verDir,
                 shared::kVersionFileName) == -1) {
    VC_LOGE("failed to snprintf_s info->path");
  }
  char canonicalPath[kCanonicalPathMax];
  memset_s(canonicalPath, sizeof(canonicalPath), 0, sizeof(canonicalPath));
  static_assert(kCanonicalPathMax >= PATH_MAX, "realpath needs PATH_MAX bytes");
  if (realpath(versionPath, canonicalPath) == nullptr) {
    VC_LOGE(VC_TEXT_VERSION_UNRESOLVED);
    VC_LOGE("failed to get version from %s", versionPath);
    return;
  }
  if (!ReadVersion(canonicalPath, info)) VC_LOGE("failed to get version from %s", versionPath);
}

}  // namespace veltocust
