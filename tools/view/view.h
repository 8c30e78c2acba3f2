// The view a question is asked of: the device itself, or an image and the
// folders mapped over it, seen from inside the sandbox.
#ifndef VELTOCUST_TOOL_VIEW_VIEW_H
#define VELTOCUST_TOOL_VIEW_VIEW_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/request.h"
#include "view/isolated.h"
#include "view/view_layout.h"

namespace vctool {

// True when the request names a view other than the device as it is
// (--root or --map).
bool NeedsView(const Request& request);

// Checks the request's folders, makes the view of it, says with -v where
// each of its mount points comes from, and runs ask inside it. A folder
// that is missing or not a folder gives status 2 with one line.
Reply AskInView(const Request& request, const std::function<Reply()>& ask);

// AskInView for an answer that may go out as it is made (RunInViewStreaming).
Reply AskInViewStreaming(const Request& request, const std::function<Reply(TextSink&)>& ask);

// A file of this machine shown at a path of the view, over everything else.
struct FileOverlay {
  std::string target;  // absolute and normal: "/data/cota/cota_cfg/cust_policy_dirs.cfg"
  std::string file;    // as given; it must be a regular file
  std::string option;  // what -v and messages name it by: "--policy-file"
  // What is wrong with the file, given its real path, or "": a file the
  // answer would quote is checked before the view is made.
  std::function<std::string(const std::string& path)> problem;
};

// AskInView for the view of root with the request's maps and images, and
// files over them: for a command that asks views of its own. Without root,
// maps and images lie in an empty view, and files alone over this
// machine's own root.
Reply AskInView(const Request& request, const std::optional<std::string>& root, const std::vector<FileOverlay>& files,
                const std::function<Reply()>& ask);

// The same, where ask is told the view it runs in: to say which host file
// holds what the view shows at a path.
Reply AskKnowingView(const Request& request, const std::optional<std::string>& root,
                     const std::vector<FileOverlay>& files, const std::function<Reply(const ViewLayout&)>& ask);

}  // namespace vctool

#endif
