// The view a question is asked of: the device itself, or an image and the
// folders mapped over it, seen from inside the sandbox.
#ifndef VELTOCUST_TOOL_VIEW_VIEW_H
#define VELTOCUST_TOOL_VIEW_VIEW_H

#include <functional>

#include "cli/request.h"
#include "view/isolated.h"

namespace vctool {

// True when the request names a view other than the device as it is
// (--root or --map).
bool NeedsView(const Request& request);

// Checks the request's folders, makes the view of it, says with -v where
// each of its mount points comes from, and runs ask inside it. A folder
// that is missing or not a folder gives status 2 with one line.
Reply AskInView(const Request& request, const std::function<Reply()>& ask);

}  // namespace vctool

#endif
