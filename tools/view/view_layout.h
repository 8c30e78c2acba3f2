// What the sandbox shows at /: a folder of the host (an unpacked image, or
// the machine's own root), with other folders mounted over paths in it.
#ifndef VELTOCUST_TOOL_VIEW_VIEW_LAYOUT_H
#define VELTOCUST_TOOL_VIEW_VIEW_LAYOUT_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vctool {

struct ViewMount {
  std::string target;       // an absolute, normal path in the view: "/vendor", "/data/cota"
  std::string source;       // the host folder or file that appears there, as messages name it
  bool writable = false;    // otherwise read-only
  bool executable = false;  // otherwise nothing in it can be run or mapped executable
  int fd = -1;              // when set, that folder or file, opened already: what is bound
                            // must be it (see EnterView)
};

// An image file whose extraction a mount (or the base) shows: for a
// partition of a super image, its name too.
struct ViewImage {
  std::string file;       // as given
  std::string partition;  // "system", "vendor"; empty for a partition image
};

struct ViewLayout {
  std::string base;               // the host folder seen at /; empty for an empty root
  int baseFd = -1;                // when set, that folder, opened already: what is bound must be it
  std::vector<ViewMount> mounts;  // a later mount of the same target wins; mounts may nest
  // For each mount that shows an --image, by its index, and for a base
  // that does: the image, the source being its extraction.
  std::map<size_t, ViewImage> images = {};
  ViewImage baseImage = {};
  // The slot ('a' or 'b') of the super image the view shows, as it was
  // picked (by --slot, or by its extents); 0 when it shows none. It shapes
  // nothing: it is what an answer names the view by.
  char superSlot = 0;
};

}  // namespace vctool

#endif
