// --ignore-path GLOB, as lint and delta take it.
#ifndef VELTOCUST_TOOL_LAYERS_PATH_GLOB_H
#define VELTOCUST_TOOL_LAYERS_PATH_GLOB_H

#include <string>
#include <vector>

namespace vctool {

// Whether a glob matches the device path: fnmatch(3) against the whole
// path, where '*' also matches '/'; a glob without '/' is matched against
// the path's last name too ("fs_config_*", "NOTICE.xml.gz").
bool MatchesPathGlob(const std::string& glob, const std::string& path);
bool MatchesAnyPathGlob(const std::vector<std::string>& globs, const std::string& path);

}  // namespace vctool

#endif
