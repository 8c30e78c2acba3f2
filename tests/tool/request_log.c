/* Preloaded into the tool by a test, never shipped: every write whose
 * bytes begin as a debugfs request does ("inode_dump " or "rdump ") is
 * copied, whole, to the file VELTOCUST_REQUEST_LOG names, so that a test
 * sees each request the tool made. Programs the tool runs in its
 * sandboxes start with an environment of their own and never load it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int IsRequest(const void* bytes, size_t count) {
  static const char* const kStarts[] = {"inode_dump ", "rdump "};
  for (size_t i = 0; i < sizeof(kStarts) / sizeof(kStarts[0]); ++i) {
    size_t length = strlen(kStarts[i]);
    if (count >= length && memcmp(bytes, kStarts[i], length) == 0) return 1;
  }
  return 0;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (real == NULL) return -1;
  const char* log = getenv("VELTOCUST_REQUEST_LOG");
  if (log != NULL && IsRequest(bytes, count)) {
    int copy = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (copy >= 0) {
      (void)real(copy, bytes, count);
      close(copy);
    }
  }
  return real(fd, bytes, count);
}
