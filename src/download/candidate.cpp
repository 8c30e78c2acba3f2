// One candidate copy of a downloadable file, and the version its
// version.txt declares.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/download_internal.h"
#include "frame/log.h"
#include "frame/owners.h"

namespace veltocust {
namespace {

constexpr size_t kComposedPathMax = sizeof(_cota_file_info::path);
constexpr size_t kVersionPathMax = 101;
constexpr size_t kCanonicalPathMax = 4096;
constexpr int kLineMax = 100;
// A version file holds a few lines; one that gives this many reads without
// a version is asked, once, whether it is a device or a FIFO.
constexpr int kReadsBeforeDeviceCheck = 64;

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

// O_NONBLOCK: a FIFO at version.txt must not stall the caller.
FilePtr OpenVersionFile(const char* canonicalPath) {
  int fd = open(canonicalPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) {
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
  }
  return FilePtr(stream);
}

// A device (version.txt linked to /dev/zero, say) or a FIFO with a busy
// writer reads without end, and a version line may never come. Only a long
// read pays for the question.
bool MayReadWithoutEnd(FILE* stream) {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 &&
         (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode));
}

enum class LineResult { kSkipped, kVersionCopied, kCopyFailed };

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
  if (strncpy_s(info->version, sizeof(info->version), value, std::strlen(value)) != 0) {
    VC_LOGE("failed to copy content to buffer");
    memset_s(info->version, sizeof(info->version), 0, sizeof(info->version));
    return LineResult::kCopyFailed;
  }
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
  FilePtr stream = OpenVersionFile(canonicalPath);
  if (!stream) {
    VC_LOGE("failed to open path %s err %s", canonicalPath, std::strerror(errno));
    return false;
  }
  int reads = 0;
  while (!std::feof(stream.get())) {
    memset_s(line.get(), kLineMax, 0, kLineMax);
    // A line longer than 99 characters goes on in the next read, as a line
    // of its own.
    if (std::fgets(line.get(), kLineMax, stream.get()) == nullptr) {
      VC_LOGE("failed to read content err: %s", std::strerror(errno));
      break;
    }
    LineResult result = ParseVersionLine(line.get(), info);
    if (result == LineResult::kVersionCopied) break;
    if (result == LineResult::kCopyFailed) return false;
    if (reads < kReadsBeforeDeviceCheck && ++reads == kReadsBeforeDeviceCheck && MayReadWithoutEnd(stream.get())) {
      // Ends like a read that fails.
      errno = ENXIO;
      VC_LOGE("failed to read content err: %s", std::strerror(errno));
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
  if (snprintf_s(info->path, kComposedPathMax, kComposedPathMax - 1, "%s/%s", dir, relPath) == -1) {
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
                 "version.txt") == -1) {
    VC_LOGE("failed to snprintf_s info->path");
  }
  char canonicalPath[kCanonicalPathMax];
  memset_s(canonicalPath, sizeof(canonicalPath), 0, sizeof(canonicalPath));
  static_assert(kCanonicalPathMax >= PATH_MAX, "realpath needs PATH_MAX bytes");
  if (realpath(versionPath, canonicalPath) == nullptr) {
    VC_LOGE("realpath fail");
    VC_LOGE("failed to get version from %s", versionPath);
    return;
  }
  if (!ReadVersion(canonicalPath, info)) VC_LOGE("failed to get version from %s", versionPath);
}

}  // namespace veltocust
