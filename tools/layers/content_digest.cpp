#include "layers/content_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <nettle/sha2.h>

namespace vctool {
namespace {

// The content is hashed a block at a time, each block at its own offset: a
// block of zeros (read, or in a hole) adds to a run of zeros, which goes
// into the hash as its length before the next block with data.
constexpr off_t kBlock = 16384;
constexpr char kHexDigits[] = "0123456789abcdef";

class Hash {
 public:
  Hash() { sha256_init(&context_); }
  void Data(const char* bytes, size_t count) {
    Zeros();
    sha256_update(&context_, count, reinterpret_cast<const uint8_t*>(bytes));
  }
  void Zero(off_t count) { zeros_ += count; }
  std::string Hex() {
    Zeros();
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context_, sizeof(digest), digest);
    std::string hex;
    for (uint8_t byte : digest) {
      hex += kHexDigits[byte >> 4];
      hex += kHexDigits[byte & 0xf];
    }
    return hex;
  }

 private:
  // A run of zeros as a mark and its length, so that no data can stand for it.
  void Zeros() {
    if (zeros_ == 0) return;
    uint8_t mark[9] = {0xff};
    for (int i = 0; i < 8; ++i) mark[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(zeros_) >> (8 * i));
    sha256_update(&context_, sizeof(mark), mark);
    zeros_ = 0;
  }
  sha256_ctx context_;
  off_t zeros_ = 0;
};

bool ReadBlock(int fd, char* into, size_t count, off_t at) {
  size_t have = 0;
  while (have < count) {
    ssize_t got = pread(fd, into + have, count - have, at + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool AllZero(const char* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](char byte) { return byte == 0; });
}

// Hashes the size bytes of fd; false when a read fails or the file shrinks.
bool HashContent(int fd, off_t size, Hash& hash) {
  char block[kBlock];
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? size : at;  // a file system that cannot say has data everywhere
    // Whole blocks before the next data are zeros, unread.
    off_t skip = std::min(size, data) / kBlock * kBlock;
    if (skip > at) {
      hash.Zero(skip - at);
      at = skip;
      continue;
    }
    size_t want = static_cast<size_t>(std::min(kBlock, size - at));
    if (!ReadBlock(fd, block, want, at)) return false;
    if (AllZero(block, want)) {
      hash.Zero(static_cast<off_t>(want));
    } else {
      hash.Data(block, want);
    }
    at += static_cast<off_t>(want);
  }
  char more;
  return pread(fd, &more, 1, size) == 0;  // and it did not grow while it was read
}

}  // namespace

ContentDigest DigestOf(const std::string& path) {
  ContentDigest result;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return result;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    Hash hash;
    if (HashContent(fd, status.st_size, hash)) {
      result.regular = true;
      result.size = status.st_size;
      result.digest = hash.Hex();
    }
  }
  close(fd);
  return result;
}

}  // namespace vctool
