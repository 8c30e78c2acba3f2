// Writes super images of dynamic partitions for the tests and the
// benchmark, as the format documents them: 4096 reserved bytes, the
// geometry and its backup, each metadata slot and its backup (header,
// partition, extent, group and block device tables, SHA-256 summed), then
// the partitions' data in 512-byte sectors.
#ifndef VELTOCUST_TESTS_SUPER_IMAGE_MAKER_H
#define VELTOCUST_TESTS_SUPER_IMAGE_MAKER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vctool_test {

struct SuperPart {
  std::string name;   // "system_a", "vendor"
  std::string image;  // a file whose bytes the partition holds; empty: no extents
};

// The tables as they are written, for a test to change before they are summed.
struct SuperMetadata {
  struct Partition {
    std::string name;
    uint32_t attributes = 1;  // read-only
    uint32_t firstExtent = 0;
    uint32_t extentCount = 0;
    uint32_t group = 0;
  };
  struct Extent {
    uint64_t sectors = 0;
    uint32_t type = 0;  // 0 linear, 1 zero
    uint64_t target = 0;  // the first sector, for a linear extent
    uint32_t source = 0;  // the block device
  };
  std::vector<Partition> partitions;
  std::vector<Extent> extents;
  std::vector<std::string> groups{"default"};
  uint32_t slots = 1;
  uint32_t maxSize = 65536;      // each metadata slot's room
  uint64_t firstDataSector = 2048;  // 1 MiB
  uint64_t deviceSize = 0;       // the file's size
};

// Writes the image to path: each part's image after the other from 1 MiB
// on, aligned to 4096 bytes, the file's size rounded up to 1 MiB. tweak
// may change the tables first. Returns "" or what went wrong.
std::string WriteSuperImage(const std::string& path, const std::vector<SuperPart>& parts, uint32_t slots,
                            const std::function<void(SuperMetadata&)>& tweak = {});

}  // namespace vctool_test

#endif
