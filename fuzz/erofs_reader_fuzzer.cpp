// The tool's reader of EROFS images in part, over any bytes read as an
// EROFS image (the seeds are small images of mkfs.erofs in each layout it
// writes, their trailing zeros cut; the input is padded with zeros to a
// whole block, and its superblock's checksum is made right, so that
// mutations reach past it). Every folder reachable from the root is
// listed, each name looked up, each file and link read. It must:
//  - never crash, hang or allocate without bound, and fail only with an
//    ErofsError whose cause starts "EROFS: ";
//  - read nothing outside the image: the same answers, every byte, with
//    other bytes before and after it in the descriptor;
//  - agree with itself: each listed name looks up to the same entry, a name
//    not listed looks up to none, a file reads as exactly its size (and is
//    refused under a bound of one byte less), a link's target is its size
//    and at most 4096 bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "view/erofs_reader.h"

namespace {

using vctool::ErofsEntry;
using vctool::ErofsError;
using vctool::ErofsReader;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kFileMost = 1 << 20;
constexpr size_t kEntriesMost = 512;

void CheckCause(const ErofsError& error) {
  std::string cause = error.what();
  if (cause.rfind("EROFS: ", 0) != 0 || cause.find('\n') != std::string::npos) {
    vcfuzz::Broken("an EROFS error's cause", cause, "one line starting EROFS: ");
  }
}

std::string Describe(const ErofsEntry& entry) {
  return std::to_string(static_cast<int>(entry.kind)) + " " + std::to_string(entry.mode) + " " +
         std::to_string(entry.size) + " " + std::to_string(entry.nid);
}

void ReadData(const ErofsReader& reader, const ErofsEntry& entry, std::string& said) {
  try {
    if (entry.kind == ErofsEntry::Kind::kLink) {
      std::string target = reader.LinkTarget(entry);
      if (target.size() != entry.size || target.size() > 4096) {
        vcfuzz::Broken("a link's target", std::to_string(target.size()), "its size, at most 4096");
      }
      said += target;
    } else if (entry.kind == ErofsEntry::Kind::kFile) {
      if (entry.size > 0) {
        try {
          reader.ReadFile(entry, entry.size - 1);
          vcfuzz::Broken("a file read under a bound below its size", "read", "refused");
        } catch (const ErofsError& error) {
          CheckCause(error);
        }
      }
      std::string bytes = reader.ReadFile(entry, kFileMost);
      if (bytes.size() != entry.size) vcfuzz::Broken("a file's bytes", std::to_string(bytes.size()), Describe(entry));
      said += bytes;
    }
  } catch (const ErofsError& error) {
    CheckCause(error);
    said += error.what();
  }
}

void ReadFolder(const ErofsReader& reader, const ErofsEntry& folder, std::vector<ErofsEntry>& folders,
                std::set<uint64_t>& seen, size_t& entries, std::string& said) {
  try {
    for (const auto& [name, entry] : reader.List(folder)) {
      said += name + " " + Describe(entry) + "\n";
      std::optional<ErofsEntry> looked = reader.Lookup(folder, name);
      if (!looked || Describe(*looked) != Describe(entry)) {
        vcfuzz::Broken("a listed name looked up", looked ? Describe(*looked) : "none", Describe(entry));
      }
      if (++entries > kEntriesMost) return;
      if (entry.kind == ErofsEntry::Kind::kFolder) {
        if (seen.insert(entry.nid).second) folders.push_back(entry);
      } else {
        ReadData(reader, entry, said);
      }
    }
    // No name written by mkfs.erofs holds a NUL.
    if (reader.Lookup(folder, std::string("absent\0", 7))) vcfuzz::Broken("a name no folder lists", "found", "none");
  } catch (const ErofsError& error) {
    CheckCause(error);
    said += error.what();
  }
}

// Everything the reader says of the image at offset in fd.
std::string ReadAll(int fd, uint64_t offset, uint64_t length) {
  std::string said;
  try {
    ErofsReader reader(fd, offset, length);
    ErofsEntry root = reader.Root();
    std::vector<ErofsEntry> folders = {root};
    std::set<uint64_t> seen = {root.nid};
    size_t entries = 0;
    while (!folders.empty() && entries <= kEntriesMost) {
      ErofsEntry folder = folders.back();
      folders.pop_back();
      ReadFolder(reader, folder, folders, seen, entries, said);
    }
  } catch (const ErofsError& error) {
    CheckCause(error);
    said += error.what();
  }
  return said;
}

uint32_t Crc32c(uint32_t crc, const std::string& bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

// The input as an image: whole blocks, the superblock's checksum right when
// it has one (the written checksum is the reader's unit tests' concern).
std::string ImageOf(const uint8_t* data, size_t size) {
  std::string image(reinterpret_cast<const char*>(data), size);
  image.resize((image.size() + kBlock - 1) / kBlock * kBlock, '\0');
  if (image.size() >= kBlock && (static_cast<unsigned char>(image[1024 + 8]) & 1) != 0) {
    for (size_t i = 1028; i < 1032; ++i) image[i] = '\0';
    uint32_t crc = Crc32c(~0u, image, 1024, kBlock);
    for (size_t i = 0; i < 4; ++i) image[1028 + i] = static_cast<char>(crc >> (8 * i));
  }
  return image;
}

int DescriptorOf(const std::string& before, const std::string& image, const std::string& after) {
  int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) vcfuzz::Broken("memfd_create", "failed", "a descriptor");
  std::string all = before + image + after;
  if (write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) vcfuzz::Broken("the image", "short", "written");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string image = ImageOf(data, size);
  int alone = DescriptorOf("", image, "");
  std::string said = ReadAll(alone, 0, image.size());
  close(alone);
  // Bytes around it that look like more of the image: a read past its
  // bounds would see them.
  std::string around = image.substr(0, std::min<size_t>(image.size(), 2 * kBlock));
  around.resize(2 * kBlock, '\x5a');
  int inside = DescriptorOf(around, image, around + around);
  std::string saidInside = ReadAll(inside, around.size(), image.size());
  close(inside);
  if (saidInside != said) vcfuzz::Broken("the image read between other bytes", saidInside, said);
  return 0;
}
