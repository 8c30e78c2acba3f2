#include "layers/content_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files.h"
#include "base/unique_fd.h"
#include "core/sha256.h"

namespace vctool {
namespace {

// The content is hashed a block at a time, each block at its own offset: a
// block of zeros (read, or in a hole) adds to a run of zeros, which goes
// into the hash as its length before the next block with data.
constexpr off_t kBlock = 16384;

class Hash {
 public:
  void Data(const char* bytes, size_t count) {
    Zeros();
    hash_.Update(bytes, count);
  }
  void Zero(off_t count) { zeros_ += count; }
  std::string Hex() {
    Zeros();
    return Sha256::Hex(hash_.Finish());
  }

 private:
  // A run of zeros as a mark and its length, so that no data can stand for it.
  void Zeros() {
    if (zeros_ == 0) return;
    uint8_t mark[9] = {0xff};
    for (int i = 0; i < 8; ++i) mark[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(zeros_) >> (8 * i));
    hash_.Update(mark, sizeof(mark));
    zeros_ = 0;
  }
  Sha256 hash_;
  off_t zeros_ = 0;
};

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
    if (!ReadFullyAt(fd, block, want, at)) return false;
    if (AllZero(block, want)) {
      hash.Zero(static_cast<off_t>(want));
    } else {
      hash.Data(block, want);
    }
    at += static_cast<off_t>(want);
  }
  char more;
  return ReadSomeAt(fd, &more, 1, size) == 0;  // and it did not grow while it was read
}

}  // namespace

ContentDigest DigestOf(const std::string& path) {
  ContentDigest result;
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return result;
  struct stat status;
  if (fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    Hash hash;
    if (HashContent(file.get(), status.st_size, hash)) {
      result.regular = true;
      result.size = status.st_size;
      result.digest = hash.Hex();
    }
  }
  return result;
}

}  // namespace vctool
