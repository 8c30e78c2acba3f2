/*
 * Lays the parts out one after the other, makes the tables and their checksums from that layout,
 * and only then opens the output file and writes it. An optional tweak runs between layout and
 * summing, so a changed table still gets matching checksums while the data stays where the layout
 * put it. Bytes collects the fields, Sum fills the checksum gaps left in them, and CopyInto
 * streams each part's file to its offset. Problems come back as text, and an empty string means
 * success.
 */
#include "super_image_maker.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vctool_test {
namespace {

constexpr uint64_t kSector = 512;
// The reserved block and two 4096-byte geometry copies come first, so slot 0 starts at byte 12288.
constexpr uint64_t kMetadataStart = 4096 + 2 * 4096;

class Bytes {
 public:
  void Put16(uint16_t value) { Put(value, 2); }
  void Put32(uint32_t value) { Put(value, 4); }
  void Put64(uint64_t value) { Put(value, 8); }
  // The field is exactly 36 bytes: a shorter name is padded with NULs, a longer one is cut, and
  // one of 36 has no NUL after it.
  void PutName(const std::string& name) {
    std::string padded = name;
    padded.resize(36, '\0');
    data_.insert(data_.end(), padded.begin(), padded.end());
  }
  void PutZeros(size_t count) { data_.insert(data_.end(), count, 0); }
  std::vector<unsigned char>& data() { return data_; }

 private:
  // Lowest byte first, whatever the host's byte order: Put16(10) appends 0a 00.
  void Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data_.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::vector<unsigned char> data_;
};

// Stores 32 bytes at into, which may point inside bytes itself: all input is hashed before the
// digest is written.
void Sum(const std::vector<unsigned char>& bytes, unsigned char* into) {
  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, bytes.size(), bytes.data());
  sha256_digest(&hash, SHA256_DIGEST_SIZE, into);
}

// A short write counts as a failure.
bool WriteAt(int fd, const std::vector<unsigned char>& bytes, uint64_t offset) {
  return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
}

std::string CopyInto(int out, const std::string& image, uint64_t offset) {
  int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return image + ": " + std::strerror(errno);
  std::vector<char> buffer(1 << 20);
  std::string problem;
  for (uint64_t done = 0;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0) problem = image + ": " + std::strerror(errno);
    if (got <= 0) break;
    // Zeros are left as holes: a large test image stays small on disk.
    bool zeros = true;
    for (ssize_t i = 0; i < got && zeros; ++i) zeros = buffer[static_cast<size_t>(i)] == 0;
    if (!zeros && pwrite(out, buffer.data(), static_cast<size_t>(got), static_cast<off_t>(offset + done)) != got) {
      problem = std::string("cannot write: ") + std::strerror(errno);
      break;
    }
    // Skipped blocks count too, so a later block still lands at its own place.
    done += static_cast<uint64_t>(got);
  }
  close(in);
  return problem;
}

}  // namespace

std::string WriteSuperImage(const std::string& path, const std::vector<SuperPart>& parts, uint32_t slots,
                            const std::function<void(SuperMetadata&)>& tweak) {
  SuperMetadata metadata;
  metadata.slots = slots;
  uint64_t next = metadata.firstDataSector * kSector;
  std::vector<uint64_t> offsets;
  for (const SuperPart& part : parts) {
    SuperMetadata::Partition partition;
    partition.name = part.name;
    // Recorded for empty parts as well, so that offsets and parts share one index in the copy
    // loop.
    offsets.push_back(next);
    if (!part.image.empty()) {
      struct stat status;
      if (stat(part.image.c_str(), &status) != 0) return part.image + ": " + std::strerror(errno);
      // Whole 4096-byte blocks: a file of 5000 bytes takes 8192, which is 16 sectors.
      uint64_t bytes = (static_cast<uint64_t>(status.st_size) + 4095) / 4096 * 4096;
      partition.firstExtent = static_cast<uint32_t>(metadata.extents.size());
      partition.extentCount = 1;
      metadata.extents.push_back({bytes / kSector, 0, next / kSector, 0});
      next += bytes;
    }
    metadata.partitions.push_back(partition);
  }
  metadata.deviceSize = (next + (1 << 20) - 1) / (1 << 20) * (1 << 20);
  if (tweak) tweak(metadata);

  Bytes tables;
  for (const SuperMetadata::Partition& p : metadata.partitions) {
    tables.PutName(p.name);
    tables.Put32(p.attributes);
    tables.Put32(p.firstExtent);
    tables.Put32(p.extentCount);
    tables.Put32(p.group);
  }
  for (const SuperMetadata::Extent& e : metadata.extents) {
    tables.Put64(e.sectors);
    tables.Put32(e.type);
    tables.Put64(e.target);
    tables.Put32(e.source);
  }
  for (const std::string& group : metadata.groups) {
    tables.PutName(group);
    tables.Put32(0);  // flags
    tables.Put64(0);  // no maximum size
  }
  tables.Put64(metadata.firstDataSector);
  tables.Put32(1 << 20);  // alignment
  tables.Put32(0);        // alignment offset
  tables.Put64(metadata.deviceSize);
  tables.PutName("super");
  tables.Put32(0);  // flags

  uint32_t counts[4] = {static_cast<uint32_t>(metadata.partitions.size()),
                        static_cast<uint32_t>(metadata.extents.size()),
                        static_cast<uint32_t>(metadata.groups.size()), 1};
  // Bytes per entry, as the loops above write them: 36 + 4 * 4 = 52, 8 + 4 + 8 + 4 = 24, 36 + 4 +
  // 8 = 48 and 8 + 4 + 4 + 8 + 36 + 4 = 64. A field added there must be counted here.
  uint32_t sizes[4] = {52, 24, 48, 64};
  Bytes header;
  header.Put32(0x414C5030);
  header.Put16(10);
  header.Put16(0);
  header.Put32(128);
  header.PutZeros(32);  // the header's checksum, below
  header.Put32(static_cast<uint32_t>(tables.data().size()));
  header.PutZeros(32);
  Sum(tables.data(), header.data().data() + 48);
  // Offsets count from the start of the tables: 4 partitions, 3 extents and 1 group give 0, 208,
  // 280 and 328.
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    header.Put32(offset);
    header.Put32(counts[i]);
    header.Put32(sizes[i]);
    offset += counts[i] * sizes[i];
  }
  // Must come last: it covers all 128 header bytes, the tables' checksum included, with its own
  // field still zero.
  Sum(header.data(), header.data().data() + 12);
  std::vector<unsigned char> slot = header.data();
  slot.insert(slot.end(), tables.data().begin(), tables.data().end());
  if (slot.size() > metadata.maxSize) return "the tables do not fit the metadata slot";

  Bytes geometry;
  geometry.Put32(0x616C4467);
  geometry.Put32(52);
  geometry.PutZeros(32);
  geometry.Put32(metadata.maxSize);
  geometry.Put32(metadata.slots);
  geometry.Put32(4096);  // logical block size
  Sum(geometry.data(), geometry.data().data() + 8);

  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return path + ": " + std::strerror(errno);
  std::string problem;
  bool written = WriteAt(out, geometry.data(), 4096) && WriteAt(out, geometry.data(), 8192);
  // The slots, then their backups, all with the same bytes: 2 slots of 65536 give copies at 12288,
  // 77824, 143360 and 208896.
  for (uint32_t i = 0; i < 2 * metadata.slots && written; ++i) {
    written = WriteAt(out, slot, kMetadataStart + static_cast<uint64_t>(i) * metadata.maxSize);
  }
  if (!written) problem = path + ": " + std::strerror(errno);
  for (size_t i = 0; i < parts.size() && problem.empty(); ++i) {
    if (!parts[i].image.empty()) problem = CopyInto(out, parts[i].image, offsets[i]);
  }
  // Extends the file over trailing zeros that CopyInto left unwritten and up to the rounded size.
  if (problem.empty() && ftruncate(out, static_cast<off_t>(metadata.deviceSize)) != 0) problem = std::strerror(errno);
  close(out);
  return problem;
}

}  // namespace vctool_test
