#include "lint/source_map.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/strings.h"
#include "layers/content_digest.h"
#include "output/text.h"

namespace vctool {
namespace {


// A file the view lacks (a version.txt to write) maps too: the staging tree lacks it as well, or holds one.
bool HasPlace(const Finding& finding) {
  return finding.where == Where::kHostFile || finding.where == Where::kImageFile || finding.where == Where::kMissingFile;
}

// The path of the view the finding's place is, every folder on its way resolved.
std::string ViewPathOf(const Finding& finding) { return JoinedPath(finding.place.source.target, finding.place.relative); }

// Not followed: a link at DIR/NAME leads out of DIR, so the partition stays on the image.
bool IsFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string Hex(const std::string& bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

// "file SIZE DIGEST", "link HEX-OF-TARGET", "folder", "other" or "none":
// what is at path itself (a link is not followed).
std::string ShapeAt(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "none";
  if (S_ISLNK(status.st_mode)) {
    std::optional<std::string> target = ReadLink(path);
    return target ? "link " + Hex(*target) : "other";
  }
  if (S_ISDIR(status.st_mode)) return "folder";
  if (!S_ISREG(status.st_mode)) return "other";
  ContentDigest digest = DigestOf(path);
  if (!digest.regular) return "other";
  return "file " + std::to_string(digest.size) + " " + digest.digest;
}

// Why the staging file is not the view's copy, or "" when it is. The
// folders on the way are resolved on this machine; one that leads out of
// the staging folder (a link to elsewhere) is not followed.
std::string Difference(const StagingPlace& staging, const std::string& viewShape) {
  std::optional<std::string> top = RealPath(staging.folder);
  if (!top) return "is missing";
  std::string path = *top;
  if (!staging.relative.empty()) {
    std::string whole = JoinedPath(*top, staging.relative);
    size_t slash = whole.rfind('/');
    std::optional<std::string> parent = RealPath(whole.substr(0, slash));
    if (!parent) return "is missing";
    bool inside = *parent == *top || (parent->compare(0, top->size(), *top) == 0 &&
                                      (top->back() == '/' || (*parent)[top->size()] == '/'));
    if (!inside) return "lies outside " + staging.folder + " through a link, which is not followed";
    path = JoinedPath(*parent, whole.substr(slash + 1));
  }
  std::string shape = ShapeAt(path);
  if (shape == viewShape) return "";
  if (shape == "none") return "is missing";
  if (shape.compare(0, 4, "file") == 0 && viewShape.compare(0, 4, "file") == 0) return "holds other bytes";
  if (shape.compare(0, 4, "link") == 0 && viewShape.compare(0, 4, "link") == 0) return "is a link to another target";
  return "is another kind of entry";
}

}  // namespace

std::optional<StagingPlace> StagingPlaceOf(const std::vector<Request::SourceMap>& maps, const HostPlace& place) {
  std::string viewPath = JoinedPath(place.source.target, place.relative);
  std::optional<StagingPlace> found;
  size_t deepest = 0;
  for (const Request::SourceMap& map : maps) {
    if (map.target.empty()) continue;
    std::optional<std::string> relative = PathBelow(viewPath, map.target);
    if (!relative || map.target.size() < deepest) continue;
    deepest = map.target.size();
    found = StagingPlace{map.folder, map.folder, *relative};
  }
  if (found) return found;
  const std::string& partition = place.source.partition;
  if (place.source.kind != HostSource::kImage || partition.empty()) return std::nullopt;
  // The last --source-root given with a folder for the partition; one without stays on the image.
  for (auto map = maps.rbegin(); map != maps.rend(); ++map) {
    if (map->target.empty() && map->partition == partition) {
      return StagingPlace{map->folder, JoinedPath(map->folder, partition), place.relative};
    }
  }
  return std::nullopt;
}

std::vector<Request::SourceMap> ExpandSourceRoots(const std::vector<Request::SourceMap>& maps) {
  std::vector<Request::SourceMap> expanded;
  for (Request::SourceMap map : maps) {
    // Resolved here, as --root is: a path named by a finding is the folder's real path.
    map.folder = RealPath(map.folder).value_or(map.folder);
    if (!map.target.empty()) {
      expanded.push_back(map);
      continue;
    }
    FolderListing listing = FolderListing::Open(map.folder);
    while (const dirent* entry = listing ? listing.Next() : nullptr) {
      std::string name = entry->d_name;
      if (IsFolder(JoinedPath(map.folder, name))) expanded.push_back({"", map.folder, map.view, name});
    }
  }
  return expanded;
}

std::vector<std::string> ViewCopyShapes(const std::vector<Request::SourceMap>& maps,
                                        const std::vector<Finding>& findings) {
  std::vector<std::string> shapes;
  if (maps.empty()) return shapes;
  for (const Finding& finding : findings) {
    bool mapped = HasPlace(finding) && StagingPlaceOf(maps, finding.place);
    shapes.push_back(mapped ? ShapeAt(ViewPathOf(finding)) : std::string());
  }
  return shapes;
}

void MapToStaging(const std::vector<Request::SourceMap>& maps, const std::vector<std::string>& shapes,
                  std::vector<Finding>& findings) {
  for (size_t i = 0; i < findings.size() && i < shapes.size(); ++i) {
    Finding& finding = findings[i];
    if (!HasPlace(finding) || shapes[i].empty()) continue;
    std::optional<StagingPlace> staging = StagingPlaceOf(maps, finding.place);
    if (!staging) continue;
    finding.staging.path = JoinedPath(staging->folder, staging->relative);
    finding.staging.option = staging->option;
    finding.staging.folder = staging->folder;
    finding.staging.relative = staging->relative;
    finding.staging.difference = Difference(*staging, shapes[i]);
    finding.staging.same = finding.staging.difference.empty();
    if (!finding.staging.same) {
      finding.message += "; the staging tree's " + ShowText(finding.staging.path) + " " +
                         finding.staging.difference + ": this finding is about the image";
    }
  }
}

}  // namespace vctool
