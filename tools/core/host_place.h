// Which file of this machine holds what a view shows at a path: the --root
// folder, a --map folder, or an --image file with the path inside it. The
// view (view/host_path.h) works it out; findings and reports carry it.
#ifndef VELTOCUST_TOOL_CORE_HOST_PLACE_H
#define VELTOCUST_TOOL_CORE_HOST_PLACE_H

#include <string>

namespace vctool {

// What shows a path of the view.
struct HostSource {
  enum Kind { kRoot, kMap, kImage };
  Kind kind = kRoot;
  std::string target;  // where it appears in the view: "/" for the root, "/vendor"
  std::string host;    // the root or map folder, or the image file (as given)
  std::string partition;  // for a partition of a super image: its name
};

struct HostPlace {
  HostSource source;
  std::string relative;  // below the source's target, without a leading '/'; "" for the target itself
  // The host file that holds the entry: the folder's path joined with
  // relative; empty for an image, whose files live inside the image file.
  std::string hostPath;
};

}  // namespace vctool

#endif
