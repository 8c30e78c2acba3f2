// The tool's reader of super images of dynamic partitions, over any bytes:
// an Android sparse image (the seeds are sparse, 512-byte blocks, since a
// raw super image is larger than an input) or a raw one. It must:
//  - never read outside the image nor crash, whatever the headers say;
//  - accept only a layout whose linear extents lie inside the raw image,
//    past the metadata, none overlapping another, and whose names are
//    made of the characters partition names use;
//  - hold no more extents than the input's bytes could give (were they
//    shared by partitions, they would grow as partitions times extents);
//  - give each slot one partition of a name, after the suffix is cut;
//  - read zeros wherever it says a range is known to be zeros;
//  - copy a partition out (when it is small) to exactly its extents'
//    bytes, a zero extent as zeros.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_device.h"
#include "view/super_image.h"

namespace {

constexpr uint64_t kMostCopied = 4 << 20;

int MemoryFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) vcfuzz::Broken("memfd_create", "failed", "a descriptor");
  return fd;
}

std::string Read(const vctool::RawImage& image, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  if (!image.Read(offset, reinterpret_cast<unsigned char*>(bytes.data()), count)) {
    vcfuzz::Broken("a read inside the image", "failed", "its bytes");
  }
  return bytes;
}

void CheckLayout(const vctool::RawImage& image, const vctool::SuperLayout& layout, size_t inputBytes) {
  std::vector<std::pair<uint64_t, uint64_t>> placed;
  uint64_t extents = 0;
  for (const vctool::SuperPartition& partition : layout.partitions) {
    extents += partition.extents.size();
    if (partition.name.empty() || partition.name.size() > 36) vcfuzz::Broken("a name", partition.name, "1 to 36 bytes");
    for (char c : partition.name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
        vcfuzz::Broken("a name", partition.name, "letters, digits, '_', '-', '.'");
      }
    }
    for (const vctool::SuperExtent& extent : partition.extents) {
      if (extent.zero) continue;
      uint64_t end = (extent.firstSector + extent.sectors) * vctool::kSuperSectorSize;
      if (extent.sectors == 0 || end > image.size() || extent.firstSector * vctool::kSuperSectorSize < 12288) {
        vcfuzz::Broken("an extent of " + partition.name, std::to_string(extent.firstSector), "inside the image");
      }
      placed.emplace_back(extent.firstSector, extent.firstSector + extent.sectors);
    }
  }
  // A sparse input's chunks may expand to more than its bytes, but each
  // extent is 24 bytes of the input's metadata.
  if (extents * 24 > inputBytes) vcfuzz::Broken("the layout's extents", std::to_string(extents), "one per entry of the input");
  std::sort(placed.begin(), placed.end());
  for (size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].first < placed[i - 1].second) vcfuzz::Broken("two extents", "overlapping", "apart");
  }
}

void CheckNamesOfSlot(const std::vector<vctool::SuperPartition>& picked) {
  std::vector<std::string> names;
  for (const vctool::SuperPartition& partition : picked) names.push_back(partition.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    vcfuzz::Broken("the partitions of a slot", "two of one name", "one of each name");
  }
}

void CheckCopy(const vctool::RawImage& image, const vctool::SuperPartition& partition) {
  if (partition.bytes() > kMostCopied) return;
  int out = MemoryFile("partition");
  if (vctool::CopyPartition(image, partition, out) != 0) vcfuzz::Broken("a copy of " + partition.name, "failed", "done");
  if (static_cast<uint64_t>(lseek(out, 0, SEEK_END)) != partition.bytes()) {
    vcfuzz::Broken("the copy's size", std::to_string(lseek(out, 0, SEEK_END)), std::to_string(partition.bytes()));
  }
  uint64_t at = 0;
  for (const vctool::SuperExtent& extent : partition.extents) {
    size_t bytes = static_cast<size_t>(extent.sectors * vctool::kSuperSectorSize);
    std::string copied(bytes, '\0');
    if (pread(out, copied.data(), bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes)) {
      vcfuzz::Broken("the copy", "short", "whole");
    }
    std::string want = extent.zero ? std::string(bytes, '\0')
                                   : Read(image, extent.firstSector * vctool::kSuperSectorSize, bytes);
    if (copied != want) vcfuzz::Broken("the copy of " + partition.name, "other bytes", "the extent's");
    at += bytes;
  }
  close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = MemoryFile("image");
  if (write(fd, data, size) != static_cast<ssize_t>(size)) vcfuzz::Broken("the image", "short", "written");
  vctool::RawImage image;
  std::string problem;
  vctool::SuperLayout layout;
  if (image.Open(fd, size, problem)) {
    // Zeros where the chunks say so, in the first MiB.
    for (uint64_t offset = 0; offset < std::min<uint64_t>(image.size(), 1 << 20); offset += 4096) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(4096, image.size() - offset));
      if (image.KnownZeros(offset, count) && Read(image, offset, count) != std::string(count, '\0')) {
        vcfuzz::Broken("a range known as zeros", "other bytes", "zeros");
      }
    }
    if (vctool::ReadSuperLayout(image, layout, problem)) {
      CheckLayout(image, layout, size);
      for (const vctool::SuperPartition& partition : layout.partitions) CheckCopy(image, partition);
      for (char slot : {'\0', 'a', 'b'}) {
        std::vector<vctool::SuperPartition> picked;
        char taken = vctool::PickSlot(layout, slot, picked);
        if (taken != 'a' && taken != 'b') vcfuzz::Broken("the slot", std::string(1, taken), "a or b");
        CheckNamesOfSlot(picked);
      }
    } else if (problem.empty()) {
      vcfuzz::Broken("a refused layout", "no cause", "a cause");
    }
  } else if (problem.empty()) {
    vcfuzz::Broken("a refused sparse image", "no cause", "a cause");
  }
  close(fd);
  return 0;
}
