/*
 * Joins a file's stat fields and generation into one string of digits, letters, dashes and dots,
 * with no slash in it.
 */
#include "view/cache_key.h"

#include <cstdio>

namespace vctool {

std::string FileCacheKey(const struct stat& status, unsigned generation) {
  // At most 115 characters plus the null: "f-", five 64-bit fields of 16 hex digits, 8 for the
  // generation, two nanosecond parts of 9, and 7 separators.
  char key[160];
  std::snprintf(key, sizeof(key), "f-%llx-%llx-%x-%llx-%llx.%09ld-%llx.%09ld",
                static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                generation, static_cast<unsigned long long>(status.st_size),
                static_cast<unsigned long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
                static_cast<unsigned long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec);
  return key;
}

}  // namespace vctool
