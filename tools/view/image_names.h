// The names an image's folders hold, checked before anything is written
// from it. debugfs and fsck.erofs write each entry at its folder's path and
// its name: a name holding '/' is written as a path through other folders
// (etc/ holding "xml/demo.xml" overwrites or plants etc/xml/demo.xml), and
// one holding a NUL is cut there and written as another name. The device
// never reads such a file at that path, and a reading in part never finds
// it there: such a name makes the image refused, whichever way it is read;
// and so do two entries of one name in a folder. A folder reached twice
// (named by two entries, or by one below itself) is written again below
// each name: a loop is written until the extraction runs into a host's
// limit, and a reading in part answers through it paths no device has.
// The image is outside input: these run inside the extractors' sandbox.
#ifndef VELTOCUST_TOOL_VIEW_IMAGE_NAMES_H
#define VELTOCUST_TOOL_VIEW_IMAGE_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vctool {

// A folder of an image still to read, and how it was reached: its path is
// made only for a message, so that a deep tree costs no more than a wide
// one. id is the file system's own (an ext4 inode, an EROFS nid).
struct FolderOnTheWay {
  uint64_t id;
  size_t parent;  // its index in the list; the root is its own
  std::string name;
};

// The path of folders[index] in the image, "/" for the root (index 0).
std::string PathOf(const std::vector<FolderOnTheWay>& folders, size_t index);

struct NamesCheck {
  enum Outcome {
    kClean,    // every folder read, no name refused
    kRefused,  // problem says why: a name, or (EROFS) folders the tool cannot read
    kTooMany,  // more than most entries of the kinds an extraction writes
    kUnsure,   // a folder could not be read: left to the extraction, which fails on it too
  };
  Outcome outcome = kClean;
  std::string problem;  // "the folder /etc holds an entry whose name holds '/' (\"xml/demo.xml\")"
  // What an extraction writes of the regular files, each written out in
  // full under every name it has (hard links too): what the cache must
  // take at the least, known before anything is written. kClean only.
  uint64_t fileBytes = 0;
  // EROFS, kClean only: what else decides whether its extraction is
  // refused, for a reading in part, which must then leave it to the
  // extraction: whether it holds a device file or a socket, and how deep
  // its deepest folder lies (the root at 0).
  bool special = false;
  unsigned depth = 0;
};

// Whether an entry of this name is written where its folder's path and
// its name say: not empty, no '/', no NUL.
bool IsExtractableName(std::string_view name);

// Why an entry named name in folder (a path of the image, "/" for its
// root) cannot be extracted, or "" when it can. "." and ".." are the
// folders' own entries, never written: they are not asked about.
std::string BadNameProblem(std::string_view folder, std::string_view name);

// Why a folder that holds two entries of one name cannot be extracted:
// the device finds one of them, an extraction writes both at one path and
// keeps the last.
std::string TwiceNamedProblem(std::string_view folder, std::string_view name);

// Why a folder holding an entry that names an earlier folder (at the path
// earlier) again cannot be extracted: a loop, or one folder at two paths.
std::string FolderReachedTwiceProblem(std::string_view folder, std::string_view name, std::string_view earlier);

// Every folder of the ext4 image at path, from its root, read as debugfs's
// rdump reads them (libext2fs, each entry's kind from its inode), stopping
// at the first name refused or past most entries.
NamesCheck CheckExt4Names(const char* path, uint64_t most);

// Every folder of the EROFS image in fd (of size bytes), from its root, as
// fsck.erofs reads them. Folders stored other than flat (compressed, in
// chunks) and structures no mkfs.erofs makes are refused, since the tool
// would otherwise not know the names fsck.erofs writes.
// offset: where the image begins in fd (a partition of a super image read
// in place), size its bytes from there.
NamesCheck CheckErofsNames(int fd, uint64_t size, uint64_t most, uint64_t offset = 0);

}  // namespace vctool

#endif
