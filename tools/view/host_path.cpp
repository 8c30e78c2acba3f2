/*
 * Turns a path of the view into the host file behind it, in two steps. LocateInView first has
 * ResolveInView settle the path against the file system the process stands in, then PlaceOnHost
 * looks the result up among the layout's mounts. The order matters: a link on the way can lead
 * under another mount.
 */
#include "view/host_path.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/strings.h"

namespace vctool {

std::optional<HostPlace> PlaceOnHost(const ViewLayout& layout, const std::string& path) {
  HostPlace place;
  bool baseImage = !layout.baseImage.file.empty();
  place.source = {baseImage ? HostSource::kImage : HostSource::kRoot, "/",
                  baseImage ? layout.baseImage.file : layout.base, layout.baseImage.partition};
  place.relative = PathBelow(path, "/").value_or(path);
  bool held = !layout.base.empty() || baseImage;
  size_t deepest = 0;
  for (size_t index = 0; index < layout.mounts.size(); ++index) {
    const ViewMount& mount = layout.mounts[index];
    std::optional<std::string> relative = PathBelow(path, mount.target);
    // A later mount of the same target wins; a deeper one lies over a shallower one.
    if (!relative || mount.target.size() < deepest) continue;
    // For /vendor/etc/a under mounts /vendor and /vendor/etc, deepest goes from 7 to 11; a later
    // /vendor is then skipped, a second /vendor/etc is not.
    deepest = mount.target.size();
    // Images are keyed by position in layout.mounts, so reordering the mounts alone would mismatch
    // them.
    auto image = layout.images.find(index);
    bool isImage = image != layout.images.end();
    place.source = {isImage ? HostSource::kImage : HostSource::kMap, mount.target,
                    isImage ? image->second.file : mount.source, isImage ? image->second.partition : ""};
    place.relative = *relative;
    held = true;
  }
  if (!held) return std::nullopt;
  place.hostPath = place.source.kind == HostSource::kImage ? std::string() : JoinedPath(place.source.host, place.relative);
  return place;
}

std::optional<std::string> ResolveInView(const std::string& path) {
  struct stat status;
  // lstat lets a dangling link through as an entry.
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &status) != 0) return std::nullopt;
  size_t slash = path.find_last_of('/');
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  std::optional<std::string> folder = RealPath(parent);
  if (!folder) return std::nullopt;
  // "/a/b/" splits into "/a/b" and an empty name: the resolved folder is already the answer.
  if (name.empty() || name == ".") return folder;
  if (name == "..") return RealPath(path);
  return JoinedPath(*folder, name);
}

std::optional<HostPlace> LocateInView(const ViewLayout& layout, const std::string& path) {
  std::optional<std::string> resolved = ResolveInView(path);
  if (!resolved) return std::nullopt;
  return PlaceOnHost(layout, *resolved);
}

}  // namespace vctool
