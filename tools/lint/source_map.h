// The staging tree a part of the view was built from (--source-map,
// --source-root): which of its files a finding is about, and whether that
// file holds the bytes of the view's copy. The view's copy is looked at
// where the findings are made, in the view's sandbox; the staging tree on
// this machine, afterwards.
#ifndef VELTOCUST_TOOL_LINT_SOURCE_MAP_H
#define VELTOCUST_TOOL_LINT_SOURCE_MAP_H

#include <optional>
#include <string>
#include <vector>

#include "core/request.h"
#include "lint/finding.h"

namespace vctool {

// The staging folder and the path below it that a place of the view maps
// to, or nothing. The deepest --source-map that holds the place wins (of
// the same target the later), then --source-root's DIR/NAME for a
// partition NAME of a super image (the maps ExpandSourceRoots made).
struct StagingPlace {
  std::string option;  // the folder the option gave: HOSTDIR, or --source-root's DIR
  std::string folder;
  std::string relative;  // "" for the folder itself
};
std::optional<StagingPlace> StagingPlaceOf(const std::vector<Request::SourceMap>& maps, const HostPlace& place);

// Each --source-root DIR as the maps of its partitions, one for each
// folder DIR/NAME, listed on this machine before the view is entered (the
// view does not show this machine's folders); --source-map as given.
std::vector<Request::SourceMap> ExpandSourceRoots(const std::vector<Request::SourceMap>& maps);

// What the view shows at each finding's place, in a few bytes: asked
// where the findings are made, in the view. maps as ExpandSourceRoots
// made them.
std::vector<std::string> ViewCopyShapes(const std::vector<Request::SourceMap>& maps,
                                        const std::vector<Finding>& findings);

// Each finding that a map covers, and whose staging file holds what
// shapes[i] says the view shows, gets the staging path; one whose staging
// file differs says so and stays on the image. Reads the staging tree on
// this machine, never following a link out of its folder.
void MapToStaging(const std::vector<Request::SourceMap>& maps, const std::vector<std::string>& shapes,
                  std::vector<Finding>& findings);

}  // namespace vctool

#endif
