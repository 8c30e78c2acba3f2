// What the reading in part (view/partial_image.cpp) says to debugfs and
// how it reads what debugfs answers: the requests as text, and the parsing
// of debugfs's stdout and stderr, as functions over bytes alone, so that
// what an image makes debugfs say can be fuzzed without running it
// (fuzz/debugfs_protocol_fuzzer.cpp).
#ifndef VELTOCUST_TOOL_VIEW_DEBUGFS_PROTOCOL_H
#define VELTOCUST_TOOL_VIEW_DEBUGFS_PROTOCOL_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/extractor_paths.h"

namespace vctool {

// Where debugfs finds what it is given, in its sandbox: the image
// (read-only), the file of requests, and the folder its copies go to.
inline constexpr const char* kDebugfsImage = kImageInside;
inline constexpr const char* kDebugfsRequests = "/requests";
inline constexpr const char* kDebugfsOut = kOutInside;

// The byte-safe names a request to debugfs may carry: only these pass
// unquoted through its request syntax, so a name with any other byte is
// never read in part.
bool PlainRequestName(const std::string& name);

// What one run of debugfs is asked. Every path is absolute in the image
// and made of plain request names, so that no path can make another
// request.
struct DebugfsAsk {
  std::set<std::string> inodes;                   // inode_dump PATH
  std::vector<std::pair<std::string, int>> copies;  // rdump PATH /out/SLOT: a path and its slot
};

// The requests in the order debugfs runs them (the inodes, then the
// copies), and as the text of its request file, one a line.
std::vector<std::string> DebugfsRequests(const DebugfsAsk& ask);
std::string DebugfsRequestText(const std::vector<std::string>& requests);

// The request that ends a round when one debugfs is fed several rounds,
// and the line it makes debugfs say: the echo alone (every request's path
// is absolute, so the folder it changes to changes nothing), a line no
// image can shape, after every line of the round's requests.
inline constexpr const char* kDebugfsRoundEnd = "cd /";
inline constexpr const char* kDebugfsRoundEndLine = "debugfs: cd /";

// What an inode's first bytes say of it.
struct InodeFacts {
  unsigned mode = 0;            // i_mode: the kind and the permission bits
  unsigned long long size = 0;  // i_size_lo: the low 32 bits of the size
};

// What debugfs answered to the inodes asked.
struct DebugfsAnswer {
  std::map<std::string, InodeFacts> inodes;  // every inode it dumped
  std::set<std::string> absent;              // not there ("not found"), and neither dumped nor failed
  std::set<std::string> failed;              // named in another error (a corrupt inode, asked below a file)
};

// Reads debugfs's stdout and stderr after a run of ask. Nothing when they
// hold any line the protocol does not expect, or leave an inode asked
// unaccounted for: neither dumped, nor not found, nor failed (now or in
// failedBefore, an earlier run's failures).
std::optional<DebugfsAnswer> ReadDebugfsAnswer(const DebugfsAsk& ask, std::string_view out, std::string_view errors,
                                               const std::set<std::string>& failedBefore);

}  // namespace vctool

#endif
