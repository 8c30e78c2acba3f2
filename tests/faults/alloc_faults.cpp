// The wrapped allocating calls. Everything here runs inside malloc and free,
// so it allocates nothing itself: fixed tables, a plain mutex, POD thread
// state.
#include "alloc_faults.h"

#include <android/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>

using vcfault::Site;

extern "C" {
void* __real_malloc(size_t bytes);
void* __real_calloc(size_t count, size_t bytes);
void* __real_realloc(void* block, size_t bytes);
void __real_free(void* block);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, size_t count);
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fdopen(int fd, const char* mode);
int __real_fclose(FILE* stream);
char* __real_realpath(const char* path, char* resolved);
void* __real__Znwm(size_t bytes);
void* __real__Znam(size_t bytes);
}

namespace vcfault {
namespace {

constexpr int kMaxSites = 1024;
constexpr int kMaxTracked = 4096;

struct WatchState {
  bool active;
  int suspended;  // > 0 while a log line is being written
  int failAt;
  int met;
  bool injected;
  Site failedSite;
  int recorded;
  Site sites[kMaxSites];
};
// Zero-initialised plain data: reading it needs no TLS constructor, which
// could itself allocate.
thread_local WatchState tWatch;

struct Tracked {
  const void* block;
  Site site;
  size_t bytes;
};
std::mutex gTrackLock;
Tracked gTracked[kMaxTracked];
int gTrackedCount = 0;
int gUntrackable = 0;  // blocks that did not fit in the table: reported as never released

bool Watching() { return tWatch.active && tWatch.suspended == 0; }

// Records the site; true when it is the one that must fail.
bool MeetSite(Site site) {
  if (!Watching()) return false;
  WatchState& watch = tWatch;
  if (watch.recorded < kMaxSites) watch.sites[watch.recorded++] = site;
  if (site == Site::kOperatorNew) return false;  // recorded as a defect, never failed
  ++watch.met;
  if (watch.met != watch.failAt) return false;
  watch.injected = true;
  watch.failedSite = site;
  errno = ENOMEM;
  return true;
}

void Remember(const void* block, Site site, size_t bytes) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> guard(gTrackLock);
  if (gTrackedCount < kMaxTracked) {
    gTracked[gTrackedCount++] = {block, site, bytes};
  } else {
    ++gUntrackable;
  }
}

// Only what the watched call itself is handed is tracked.
void Track(const void* block, Site site, size_t bytes) {
  if (Watching()) Remember(block, site, bytes);
}

// True when the block was tracked.
bool Untrack(const void* block) {
  if (block == nullptr) return false;
  std::lock_guard<std::mutex> guard(gTrackLock);
  for (int k = 0; k < gTrackedCount; ++k) {
    if (gTracked[k].block == block) {
      gTracked[k] = gTracked[--gTrackedCount];
      return true;
    }
  }
  return false;
}

}  // namespace

const char* SiteName(Site site) {
  switch (site) {
    case Site::kMalloc: return "malloc";
    case Site::kCalloc: return "calloc";
    case Site::kRealloc: return "realloc";
    case Site::kStrdup: return "strdup";
    case Site::kStrndup: return "strndup";
    case Site::kFopen: return "fopen";
    case Site::kFdopen: return "fdopen";
    case Site::kRealpath: return "realpath";
    case Site::kOperatorNew: return "operator new";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, Site site) { return out << SiteName(site); }

void BeginWatch(int failAt) {
  WatchState& watch = tWatch;
  watch.suspended = 0;
  watch.failAt = failAt;
  watch.met = 0;
  watch.injected = false;
  watch.recorded = 0;
  watch.active = true;
}

CallReport EndWatch() {
  WatchState& watch = tWatch;
  watch.active = false;
  CallReport report;
  report.failureInjected = watch.injected;
  report.failedSite = watch.failedSite;
  report.sites.assign(watch.sites, watch.sites + watch.recorded);
  return report;
}

int OutstandingBlocks() {
  std::lock_guard<std::mutex> guard(gTrackLock);
  return gTrackedCount + gUntrackable;
}

std::string DescribeOutstanding() {
  std::lock_guard<std::mutex> guard(gTrackLock);
  std::string text;
  for (int k = 0; k < gTrackedCount; ++k) {
    if (!text.empty()) text += ", ";
    text += std::string(SiteName(gTracked[k].site)) + " " + std::to_string(gTracked[k].bytes) + " bytes";
  }
  if (gUntrackable > 0) text += ", and " + std::to_string(gUntrackable) + " blocks past the table";
  return text;
}

}  // namespace vcfault

using vcfault::MeetSite;
using vcfault::Track;
using vcfault::Untrack;

extern "C" {

void* __wrap_malloc(size_t bytes) {
  if (MeetSite(Site::kMalloc)) return nullptr;
  void* block = __real_malloc(bytes);
  Track(block, Site::kMalloc, bytes);
  return block;
}

void* __wrap_calloc(size_t count, size_t bytes) {
  if (MeetSite(Site::kCalloc)) return nullptr;
  void* block = __real_calloc(count, bytes);
  Track(block, Site::kCalloc, count * bytes);
  return block;
}

void* __wrap_realloc(void* block, size_t bytes) {
  if (MeetSite(Site::kRealloc)) return nullptr;  // the old block stays the caller's
  void* moved = __real_realloc(block, bytes);
  if (moved == nullptr && bytes != 0) return nullptr;
  bool wasTracked = Untrack(block);
  if (wasTracked || vcfault::Watching()) vcfault::Remember(moved, Site::kRealloc, bytes);
  return moved;
}

void __wrap_free(void* block) {
  Untrack(block);
  __real_free(block);
}

char* __wrap_strdup(const char* text) {
  if (MeetSite(Site::kStrdup)) return nullptr;
  char* copy = __real_strdup(text);
  Track(copy, Site::kStrdup, copy != nullptr ? __builtin_strlen(copy) + 1 : 0);
  return copy;
}

char* __wrap_strndup(const char* text, size_t count) {
  if (MeetSite(Site::kStrndup)) return nullptr;
  char* copy = __real_strndup(text, count);
  Track(copy, Site::kStrndup, copy != nullptr ? __builtin_strlen(copy) + 1 : 0);
  return copy;
}

FILE* __wrap_fopen(const char* path, const char* mode) {
  if (MeetSite(Site::kFopen)) return nullptr;
  FILE* stream = __real_fopen(path, mode);
  Track(stream, Site::kFopen, sizeof(FILE));
  return stream;
}

FILE* __wrap_fdopen(int fd, const char* mode) {
  if (MeetSite(Site::kFdopen)) return nullptr;
  FILE* stream = __real_fdopen(fd, mode);
  Track(stream, Site::kFdopen, sizeof(FILE));
  return stream;
}

int __wrap_fclose(FILE* stream) {
  Untrack(stream);
  return __real_fclose(stream);
}

char* __wrap_realpath(const char* path, char* resolved) {
  if (MeetSite(Site::kRealpath)) return nullptr;
  char* canonical = __real_realpath(path, resolved);
  // Only a name that realpath allocated itself is the caller's to free.
  if (resolved == nullptr) Track(canonical, Site::kRealpath, 0);
  return canonical;
}

// Log lines are written by the log library and the tests' capture, whose
// allocations are not the library's.
int __wrap___android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int __wrap___android_log_print(int priority, const char* tag, const char* format, ...) {
  ++vcfault::tWatch.suspended;
  va_list args;
  va_start(args, format);
  int written = __android_log_vprint(priority, tag, format, args);
  va_end(args);
  --vcfault::tWatch.suspended;
  return written;
}

void* __wrap__Znwm(size_t bytes) {
  MeetSite(Site::kOperatorNew);
  return __real__Znwm(bytes);
}

void* __wrap__Znam(size_t bytes) {
  MeetSite(Site::kOperatorNew);
  return __real__Znam(bytes);
}

}  // extern "C"
