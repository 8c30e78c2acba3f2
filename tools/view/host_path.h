// Which file of the host an engineer opens for a path of the view: the
// view's description (ViewLayout) maps a path back to the --root folder, a
// --map folder or, for an --image, the image file and the path inside it.
#ifndef VELTOCUST_TOOL_VIEW_HOST_PATH_H
#define VELTOCUST_TOOL_VIEW_HOST_PATH_H

#include <optional>
#include <string>

#include "view/view_layout.h"

namespace vctool {

// What shows a path of the view.
struct HostSource {
  enum Kind { kRoot, kMap, kImage };
  Kind kind = kRoot;
  std::string target;  // where it appears in the view: "/" for the root, "/vendor"
  std::string host;    // the root or map folder, or the image file (as given)
};

struct HostPlace {
  HostSource source;
  std::string relative;  // below the source's target, without a leading '/'; "" for the target itself
  // The host file that holds the entry: the folder's path joined with
  // relative; empty for an image, whose files live inside the image file.
  std::string hostPath;
};

// path, as the view resolves it inside (ResolveInView), mapped back
// through layout: the innermost mount that holds it, the last of the same
// target winning, else the base.
HostPlace PlaceOnHost(const ViewLayout& layout, const std::string& path);

// The path of the entry at path with every folder on its way resolved
// inside the view, as the process that stands in it sees them; the entry
// itself is not followed, so a link names the link. Nothing when the view
// has no entry there.
std::optional<std::string> ResolveInView(const std::string& path);

}  // namespace vctool

#endif
