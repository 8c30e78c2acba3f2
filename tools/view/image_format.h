// The formats an --image may have, one row of a table each: where its
// magic number is, how its header is read and checked, how the names of
// its folders are checked and which of Debian's programs extracts it, so
// that what the tool knows of a format is in one place. Headers are
// outside input: the identification and the names check run inside a
// sandbox.
#ifndef VELTOCUST_TOOL_VIEW_IMAGE_FORMAT_H
#define VELTOCUST_TOOL_VIEW_IMAGE_FORMAT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "view/isolated.h"

namespace vctool {

// A program of the host that turns an image of the format into files: it
// reads the image at /image and writes only below /out.
struct Extractor {
  const char* program;       // "debugfs"
  const char* package;       // Debian's package that holds it, for the refusal
  const char* arguments[4];  // after the program, to a null
  const char* banner;        // the start of its own banner line on stderr, or ""
  const char* cause;         // what its failure means: "a corrupt ext4 image"
  const char* step;          // what the progress line says meanwhile
};

struct ImageFormat {
  const char* name;     // "ext4", "EROFS", "sparse", "super": what Identify says
  off_t headerAt;       // the bytes read to identify it
  size_t headerBytes;
  off_t magicAt;        // its magic number, inside those bytes
  uint32_t magic;
  size_t magicBytes;    // 2 or 4, little-endian
  // A file too short for the header is neither image: refused, not passed
  // on to the next row.
  bool tooShortRefuses;
  // Inside the sandbox, from the header: the reply's text is the name and,
  // a line each, the size of the raw image and the inodes in use (where
  // the header counts them), or status 2 with the cause.
  Reply (*identify)(const unsigned char* header, uint64_t fileSize);
  // Inside the sandbox, where the image is /image (at offset of it): the
  // names of its folders checked (image_names.h); null when a format has
  // no folders.
  Reply (*checkNames)(unsigned long long most, uint64_t offset);
  // What extracts it; program null for one the tool splits itself.
  Extractor extractor;
};

// The row of a format by its name; null for none.
const ImageFormat* FindImageFormat(std::string_view name);

// What an image is, as the sandbox read it.
struct ImageForm {
  std::string kind;
  unsigned long long rawSize = 0;
  unsigned long long usedInodes = 0;  // as the superblock counts them
};

// Reads the image's header in a sandbox: the image is the length bytes at
// offset of the file (all from offset when length is 0); throws
// ImageProblem with the cause alone (the caller names the image).
ImageForm Identify(int image, uint64_t offset = 0, uint64_t length = 0);

// Inside a sandbox that sees the image at /image: its identification, as
// the reply's text (the name, then a line each the raw size and the
// inodes in use), or status 2 with the cause; of the length bytes at
// offset (all from offset when length is 0).
Reply IdentifyInside(uint64_t offset, uint64_t length);

// What a reading in part asks of an image before it reads it, in one
// sandbox: its identification, as Identify's, and, when it is ext4 or EROFS and its
// superblock counts at most most inodes, its names check (checked; names
// the check's reply, which CheckNames reads).
struct IdentifiedForReading {
  ImageForm form;
  bool checked = false;
  Reply names;
};
IdentifiedForReading IdentifyForReading(int image, unsigned long long most, uint64_t offset = 0,
                                        uint64_t length = 0);

// IdentifyForReading of the whole file that calls identified with the
// image's form once it is known, before its names are walked (in the
// same sandbox, which waits for it), so that what reads the image next
// can start while the walk runs.
IdentifiedForReading IdentifyForReading(int image, unsigned long long most,
                                        const std::function<void(const ImageForm&)>& identified);

// IdentifyForReading of several parts of files at once (a super image's
// partitions): their sandboxes are made and their names walked side by
// side. Take gives a part's outcome as IdentifyForReading would, throwing
// where it would throw.
class IdentifiedTogether {
 public:
  struct Part {
    int image = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  IdentifiedTogether(const std::vector<Part>& parts, unsigned long long most);
  IdentifiedForReading Take(size_t part) const;

 private:
  std::vector<Reply> replies_;
};

// The words of a sandbox's own failure, without the "veltocust: " and the
// line break it comes with: they go into a message of their own.
std::string BareProblem(std::string text);

// The partitions of a super image that have mount points of their own.
bool IsMountedPartition(const std::string& name);

}  // namespace vctool

#endif
