// A question about one path (find, explain, download ...) needs a few
// entries of an image, not all of it: a first such question about ext4
// images not yet in the cache (raw, sparse, or the partitions of a super
// image) reads just those, with debugfs in the extractors' own sandbox,
// into a tree that holds them as an extraction would, and is asked of
// that tree. Nothing of the image is kept but a sparse image's copy in
// the cache and a memo of what the reading learned (partial_memo.h), for
// the next question.
#ifndef VELTOCUST_TOOL_VIEW_PARTIAL_IMAGE_H
#define VELTOCUST_TOOL_VIEW_PARTIAL_IMAGE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/request.h"
#include "view/isolated.h"
#include "view/view_layout.h"

namespace vctool {

// What a one-path question reads, in two steps: the paths every question
// reads before its lookups (the policy's own sources), then, asked inside a
// view that holds those, every path the question itself will read. Each
// path is absolute, in the view. candidates runs inside the view's
// sandbox; nothing when it cannot say (a relative directory in the policy).
struct PathQuestion {
  std::vector<std::string> sources;
  std::function<std::optional<std::vector<std::string>>()> candidates;
};

// Asks ask of a view whose images are read in part, when its --image
// partitions are ext4 or EROFS, raw or sparse, none in the cache, its mounts (maps
// too) lie inside no other's and no link or file of the --root folder is
// on their way, or it is one super image alone whose partitions of the
// slot are ext4 and each in one extent (or a sparse one, split once into
// the cache), and every entry on the way to what the question reads can
// be read soundly. Nothing when the question must be asked of the whole
// extraction instead (the caller then extracts as always); a reply of
// status 2 when an image cannot be used.
std::optional<Reply> AskInPartialView(const Request& request, const PathQuestion& question,
                                      const std::function<Reply()>& ask);

}  // namespace vctool

#endif
