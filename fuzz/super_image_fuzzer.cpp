// The tool's reader of super images of dynamic partitions, over any bytes:
// an Android sparse image (512-byte blocks) or a raw one, as given; or,
// where the first byte is 'R' or 'C', a raw one laid out from the input's
// metadata alone, since a raw super image is larger than an input: the
// next 52 bytes are the geometry (written at 4096 and at 8192), the rest
// the first metadata slot (at 12288), and the file is padded with zeros
// past every metadata slot and the first MiB, then a MiB of partition data. With 'C' the
// geometry's, the header's and the tables' SHA-256 checksums are
// recomputed first, so that a mutation reaches the tables behind them.
// It must:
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

#include "core/sha256.h"
#include "fuzz_device.h"
#include "view/super_image.h"

namespace {

constexpr uint64_t kMostCopied = 4 << 20;

// Where the format puts its parts, and what the reader accepts.
constexpr size_t kGeometryAt = 4096;
constexpr size_t kGeometryBytes = 52;
constexpr size_t kMetadataAt = 12288;
constexpr uint32_t kMostMetadata = 1 << 20;
constexpr uint32_t kMostSlots = 3;
constexpr uint64_t kPartitionRoom = 1 << 20;

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The SHA-256 of bytes[from, from + count) (cut at the end), stored at
// checksumAt, whose 32 bytes count as zeros when they lie inside.
void PutChecksum(std::string& bytes, size_t from, size_t count, size_t checksumAt) {
  if (checksumAt + 32 > bytes.size() || from > bytes.size()) return;
  count = std::min(count, bytes.size() - from);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(checksumAt),
            bytes.begin() + static_cast<std::ptrdiff_t>(checksumAt + 32), '\0');
  vctool::Sha256::Digest digest = vctool::Sha256::Of(bytes.data() + from, count);
  std::copy(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(checksumAt));
}

// The raw image's first bytes, from the geometry and the first metadata
// slot the input gives; its size, padded, in *size.
std::string LaidOut(const uint8_t* data, size_t count, bool recompute, uint64_t* size) {
  const std::string input(reinterpret_cast<const char*>(data), count);
  std::string geometry = input.substr(0, std::min(count, kGeometryBytes));
  geometry.resize(kGeometryBytes, '\0');
  std::string metadata = count > kGeometryBytes ? input.substr(kGeometryBytes) : std::string();
  if (recompute) {
    PutChecksum(geometry, 0, kGeometryBytes, 8);
    // The header's size and the tables' as the header gives them: the
    // reader refuses a header of another size before it sums one.
    uint32_t headerSize = Get32(metadata, 8);
    if ((headerSize == 128 || headerSize == 256) && metadata.size() >= headerSize) {
      PutChecksum(metadata, headerSize, Get32(metadata, 44), 48);
      PutChecksum(metadata, 0, headerSize, 12);
    }
  }
  std::string image(kMetadataAt, '\0');
  image.replace(kGeometryAt, kGeometryBytes, geometry);
  image.replace(2 * kGeometryAt, kGeometryBytes, geometry);
  image += metadata;
  uint64_t slots = std::min(Get32(geometry, 44), kMostSlots);
  uint64_t slotBytes = std::min(Get32(geometry, 40), kMostMetadata);
  // Partition data starts at 1 MiB where lpmake and the tests write it.
  *size = std::max<uint64_t>({image.size(), kMetadataAt + 2 * slots * slotBytes, kPartitionRoom}) + kPartitionRoom;
  return image;
}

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
  uint64_t fileSize = size;
  if (size > 0 && (data[0] == 'R' || data[0] == 'C')) {
    uint64_t padded = 0;
    std::string laidOut = LaidOut(data + 1, size - 1, /*recompute=*/data[0] == 'C', &padded);
    if (write(fd, laidOut.data(), laidOut.size()) != static_cast<ssize_t>(laidOut.size()) ||
        ftruncate(fd, static_cast<off_t>(padded)) != 0) {
      vcfuzz::Broken("the laid out image", "short", "written");
    }
    fileSize = padded;
  } else if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    vcfuzz::Broken("the image", "short", "written");
  }
  vctool::RawImage image;
  std::string problem;
  vctool::SuperLayout layout;
  if (image.Open(fd, fileSize, problem)) {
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
