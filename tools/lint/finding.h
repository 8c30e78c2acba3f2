// A finding of lint, as every command that shows findings (lint, report)
// takes it: the check, its severity, the path on the device, the file of
// the host that holds it, the line, and a fingerprint that stays the same
// from run to run.
#ifndef VELTOCUST_TOOL_LINT_FINDING_H
#define VELTOCUST_TOOL_LINT_FINDING_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "core/host_place.h"
#include "output/json.h"

namespace vctool {

enum class Severity { kError = 0, kWarning = 1, kNote = 2 };  // most severe first

// "error", "warning", "note".
const char* SeverityName(Severity severity);
std::optional<Severity> ParseSeverity(std::string_view name);

// Where in a file a finding is: 1-based; 0 where it is not known.
struct Position {
  int line = 0;
  int column = 0;
};

// What the path of a finding names.
enum class Where {
  kHostFile,    // a file of the view, held by a file of the host (--root, --map, or this machine)
  kImageFile,   // a file of the view that lies inside an --image file
  kNotInView,   // a path the view has no entry at
  kViewOnly,    // an entry of the view that no file of this machine holds: a folder on the way to a mount
  kBuiltIn,     // the built-in policy, DEFAULT_CFG_DIR_POLICY
  kEnvironment, // the environment variable the policy came from
  kNoPath,      // a policy entry that is no absolute path, or a source the library's log did not name
  kUnlocated,   // not looked for: a command that reads the findings in a view without its description
  kMissingFile, // a file the view lacks in a folder it has (a version.txt to write): place is where it goes
};

// "host-file", "image-file", "not-in-view", "view-only", "built-in", "environment", "no-path", "unlocated",
// "missing-file".
const char* WhereId(Where where);

struct Finding {
  std::string check;
  Severity severity = Severity::kNote;
  std::string path;     // the device path (raw bytes of the image), or the name of a policy source
  std::string message;  // image texts in it already shown with ShowText
  Json details;          // more about the finding, raw values: an object, or null for none
  Position position;
  std::string identity;  // what tells it apart from other findings of its check at its path
  // The device path of the file the fix is made in, where that is not path:
  // the policy file for a slot's folder, a copy's version.txt for its
  // folder. path still names the finding, in its fingerprint and for
  // --ignore-path. Empty: path is that file.
  std::string file;

  // Set by LocateFindings, for the file the fix is made in. A finding on a
  // file has a line: line 1 when it is about the whole file.
  Where where = Where::kNoPath;
  HostPlace place;          // for kHostFile, kImageFile and kMissingFile
  std::string fingerprint;  // 16 hex digits

  // Set by MapToStaging, where a --source-map or --source-root covers the
  // finding's place: the staging tree's file it was built from.
  struct Staging {
    std::string path;        // the folder joined with relative; empty where no map covers it
    std::string option;      // the folder the option gave (--source-root's DIR, not DIR/NAME)
    std::string folder;      // the staging folder, as given
    std::string relative;
    bool same = false;       // it holds what the view shows there: the finding is about it
    std::string difference;  // otherwise why not ("holds other bytes"): the finding is about the image
  } staging;
};

// A finding as a baseline records it: the check and fingerprint that
// match it, and the path and message a reader of the file is shown.
struct RecordedFinding {
  std::string check;
  std::string fingerprint;
  std::string path;     // empty where the file holds none
  std::string message;
};

// Where a path of the view is on the host; nothing when the view has no
// entry there.
using HostLocator = std::function<std::optional<HostPlace>(const std::string& path)>;

// Where the file each finding is fixed in is on the host, through locate
// (when it is set), and its fingerprint. builtIn and environment are the names a finding of those
// sources carries as its path. Without fingerprint, none is made.
void LocateFindings(std::vector<Finding>& findings, const HostLocator& locate, const std::string& builtIn,
                    const std::string& environment, bool fingerprint = true);

// The file an engineer opens, as text and gcc show it: the staging tree's
// file where it holds the view's bytes, else the host path, or the image
// file and the path inside it ("vendor.img!/etc/a.xml"); empty when there
// is none.
std::string HostName(const Finding& finding);

// Whether the finding is on a file of the host or an image: a HostName and a line.
bool HasHostFile(const Finding& finding);

// The device path of the file the fix is made in: file, else path.
const std::string& FixPath(const Finding& finding);

// The path inside the image of a kImageFile place: "/etc/a.xml", or for a
// partition of a super image "vendor!/etc/a.xml".
std::string PathInImage(const HostPlace& place);

// A finding as JSON (the lint --json entry).
Json FindingJson(const Finding& finding);

// Findings as one flat run of bytes and back, every field kept: how the
// findings of a view's sandbox come back to the tool, without a JSON entry
// for each. The second throws std::runtime_error on a run cut short.
std::string FlatFindings(const std::vector<Finding>& findings);
std::vector<Finding> FindingsFromFlat(std::string_view flat);

}  // namespace vctool

#endif
