// Two mistakes a person makes pointing the tool at a tree: a view in which
// none of the policy's directories exists (the wrong folder, or one
// partition given as the whole device), and a PATH written as a device path
// where a path relative to the directories belongs.
#ifndef VELTOCUST_TOOL_LAYERS_VIEW_CHECK_H
#define VELTOCUST_TOOL_LAYERS_VIEW_CHECK_H

#include <optional>
#include <string>
#include <vector>

#include "core/library.h"

namespace vctool {

// When nothing at all is at any of the slots' directories: what to say,
// shown already (ShowText). root is the --root folder as given, if any;
// when the view's root looks like one partition (an etc/ at its top, and
// no system/ or vendor/), the words suggest --map /vendor=ROOT.
std::optional<std::string> EmptyViewProblem(const std::vector<Slot>& slots, const std::optional<std::string>& root);

// For a PATH that starts with '/', or with a policy directory's path (or
// the end of one, "etc/..."): the path relative to a directory that holds
// it, from the highest slot down, as "PATH is relative to the
// configuration directories; did you mean REL (in DIR, slot N)?". kind
// names the directories ("configuration", "media").
std::optional<std::string> RelativePathHint(const std::vector<Slot>& slots, const std::string& path,
                                            const std::string& kind);

// A folder that holds configuration but lies in no policy directory, so
// that no file of it ever takes effect.
struct NearMiss {
  std::string dir;     // "/system/etc"
  size_t files = 0;    // regular files below it
};

// The folders named etc at the view's top and one level below it ("/etc",
// "/system/etc"), links not followed, that hold a file and are neither a
// policy directory nor inside one nor above one.
std::vector<NearMiss> NearMisses(const std::vector<Slot>& slots);

}  // namespace vctool

#endif
