/*
 * Tests paths against shell globs; the list form stops at the first match, and an empty list
 * matches nothing.
 */
#include "layers/path_glob.h"

#include <fnmatch.h>

namespace vctool {

bool MatchesPathGlob(const std::string& glob, const std::string& path) {
  if (fnmatch(glob.c_str(), path.c_str(), /*flags=*/0) == 0) return true;
  if (glob.find('/') != std::string::npos) return false;
  // For NOTICE* and /vendor/etc/NOTICE.xml the whole-path test fails at the leading slash, then
  // NOTICE.xml matches.
  size_t slash = path.find_last_of('/');
  return slash != std::string::npos && fnmatch(glob.c_str(), path.c_str() + slash + 1, /*flags=*/0) == 0;
}

bool MatchesAnyPathGlob(const std::vector<std::string>& globs, const std::string& path) {
  for (const std::string& glob : globs) {
    if (MatchesPathGlob(glob, path)) return true;
  }
  return false;
}

}  // namespace vctool
