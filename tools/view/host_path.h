// Which file of the host an engineer opens for a path of the view: the
// view's description (ViewLayout) maps a path back to the --root folder, a
// --map folder or, for an --image, the image file and the path inside it.
#ifndef VELTOCUST_TOOL_VIEW_HOST_PATH_H
#define VELTOCUST_TOOL_VIEW_HOST_PATH_H

#include <optional>
#include <string>

#include "core/host_place.h"
#include "view/view_layout.h"

namespace vctool {

// path, as the view resolves it inside (ResolveInView), mapped back
// through layout: the innermost mount that holds it, the last of the same
// target winning, else the base; nothing where only the view's own empty
// root holds it (a folder on the way to a mount point).
std::optional<HostPlace> PlaceOnHost(const ViewLayout& layout, const std::string& path);

// The path of the entry at path with every folder on its way resolved
// inside the view, as the process that stands in it sees them; the entry
// itself is not followed, so a link names the link. Nothing when the view
// has no entry there.
std::optional<std::string> ResolveInView(const std::string& path);

// Both: the host place of the entry at path of the view the process stands
// in, which layout describes; nothing when the view has no entry there.
std::optional<HostPlace> LocateInView(const ViewLayout& layout, const std::string& path);

}  // namespace vctool

#endif
