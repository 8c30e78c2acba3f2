// What a copy holds, in a few bytes: its size and a SHA-256 of its
// content, so that two views, each in its own sandbox, can tell whether the
// copy at one path holds the same bytes in both without sending the bytes.
#ifndef VELTOCUST_TOOL_LAYERS_CONTENT_DIGEST_H
#define VELTOCUST_TOOL_LAYERS_CONTENT_DIGEST_H

#include <string>

namespace vctool {

struct ContentDigest {
  bool regular = false;  // a regular file that could be read; otherwise there is no digest
  long long size = -1;
  std::string digest;    // 64 hex digits
};

// The digest of the file at path (links followed, as a caller opens it). A
// hole and a run of zeros are hashed alike, and holes are never read, so a
// sparse copy of 40 GiB is hashed in a moment and a copy with the same bytes
// has the same digest however it is stored. A FIFO is never waited on.
ContentDigest DigestOf(const std::string& path);

}  // namespace vctool

#endif
