// The cache key of an image file: each part of the file's identity,
// varied alone, gives another key (a tool-level test can vary only the
// change time alone: any change a user makes moves it too).
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "view/cache_key.h"

namespace vctool_test {
namespace {

struct stat AnImage() {
  struct stat status {};
  status.st_mode = S_IFREG | 0644;
  status.st_dev = 0xfe00;
  status.st_ino = 4242;
  status.st_size = 8 << 20;
  status.st_mtim = {1767225600, 123456789};
  status.st_ctim = {1767225601, 987654321};
  return status;
}

struct Part {
  const char* what;
  void (*vary)(struct stat&, unsigned& generation);
};

const Part kParts[] = {
    {"device", [](struct stat& s, unsigned&) { s.st_dev += 1; }},
    {"inode", [](struct stat& s, unsigned&) { s.st_ino += 1; }},
    {"inode generation", [](struct stat&, unsigned& generation) { generation += 1; }},
    {"size", [](struct stat& s, unsigned&) { s.st_size += 1; }},
    {"modification time, seconds", [](struct stat& s, unsigned&) { s.st_mtim.tv_sec += 1; }},
    {"modification time, nanoseconds", [](struct stat& s, unsigned&) { s.st_mtim.tv_nsec += 1; }},
    {"change time, seconds", [](struct stat& s, unsigned&) { s.st_ctim.tv_sec += 1; }},
    {"change time, nanoseconds", [](struct stat& s, unsigned&) { s.st_ctim.tv_nsec += 1; }},
};

TEST(ToolCacheKey, EachPartOfTheFilesIdentityAloneChangesTheKey) {
  const struct stat image = AnImage();
  const std::string key = vctool::FileCacheKey(image, 7);
  EXPECT_EQ(vctool::FileCacheKey(AnImage(), 7), key);
  for (const Part& part : kParts) {
    SCOPED_TRACE(part.what);
    struct stat varied = image;
    unsigned generation = 7;
    part.vary(varied, generation);
    EXPECT_NE(vctool::FileCacheKey(varied, generation), key);
  }
}

}  // namespace
}  // namespace vctool_test
