// The tool's reader of EROFS images in part: one folder's entries, one
// link's target or one file's bytes, read straight from the image (at an
// offset in a descriptor, as a partition lies in a super image) instead of
// extracting the whole image with fsck.erofs. It reads what Debian's
// mkfs.erofs writes: flat and inline layouts, compact and extended inodes,
// and LZ4 (and LZ4HC) compressed files; anything else is ErofsUnsupported,
// so that the caller extracts the image as before. It runs no program and
// makes no sandbox of its own: the caller runs it inside the extractors'
// sandbox. Not for use by two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/erofs_format.h"

namespace vctool {

struct ErofsEntry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kOther;
  uint32_t mode = 0;  // st_mode as stored (type and permission bits)
  uint64_t size = 0;  // the file's size; a link's target length; a folder's dirent bytes
  uint64_t nid = 0;   // the inode number
};

// A one-line cause: "EROFS: ...".
class ErofsError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A layout or feature the reader does not read (the caller extracts the
// whole image instead).
class ErofsUnsupported : public ErofsError {
  using ErofsError::ErofsError;
};

class ErofsReader {
 public:
  // The EROFS image that starts at offset in fd and is length bytes long
  // (its superblock is read here). Throws ErofsError for an image it cannot read soundly,
  // and ErofsUnsupported (derived from ErofsError) for a layout or feature it does not read
  // (the caller then extracts the whole image as today).
  ErofsReader(int fd, uint64_t offset, uint64_t length);
  ErofsEntry Root() const;
  std::optional<ErofsEntry> Lookup(const ErofsEntry& folder, std::string_view name) const;  // nullopt: no such name
  std::vector<std::pair<std::string, ErofsEntry>> List(const ErofsEntry& folder) const;     // "." and ".." left out
  std::string LinkTarget(const ErofsEntry& link) const;                                   // at most 4096 bytes, else ErofsError
  std::string ReadFile(const ErofsEntry& file, uint64_t maxBytes) const;                   // the whole file; ErofsError if size > maxBytes

 private:
  erofs::Inode InodeOf(uint64_t nid) const;
  ErofsEntry EntryOf(uint64_t nid) const;
  // Each block of a folder's entries, in order, until visit returns false.
  template <class Visit>
  void ForEachFolderBlock(const ErofsEntry& folder, Visit&& visit) const;
  // A flat (plain or inline) inode's bytes.
  std::string ReadFlat(const erofs::Inode& inode) const;
  std::string ReadCompressed(const erofs::Inode& inode) const;

  erofs::Image image_;
};

}  // namespace vctool
