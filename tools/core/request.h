// What one run of the tool was asked to do, as parsed from its command line.
#ifndef VELTOCUST_TOOL_CORE_REQUEST_H
#define VELTOCUST_TOOL_CORE_REQUEST_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/spool.h"

namespace vctool {

struct Request {
  std::string command;                // "dirs", "find", ...
  std::vector<std::string> operands;  // PATH, or VERDIR and RELPATH, as the command takes them
  bool media = false;                 // --media: the directories with a trailing "/etc" cut off
  bool vendor = false;                // download --vendor
  bool json = false;
  int verbose = 0;                    // -v 1: the view and a line per library call; -vv 2: every log line
  bool noPager = false;               // --no-pager
  std::string colorMode = "auto";     // --color auto|always|never
  bool colour = false;                // what that comes to here: colour the text answer
  std::optional<int> dataSource;      // --data-source, as the number it stands for
  std::vector<std::pair<std::string, std::string>> props;  // --prop KEY=VALUE, in order
  std::optional<std::string> root;    // --root DIR
  // --map TARGET=DIR, --image TARGET=FILE and --image FILE, in the order given.
  struct Mount {
    std::string target;  // absolute and normal: "/vendor"; empty for a super image (--image FILE)
    std::string source;  // the folder, or the image file
    bool image = false;
    // The view it lies in, 0 for the first: the one its option starts or
    // follows on the command line; -1 before any. compare shows it in that
    // view only (one before any only where there is one view). Every other
    // command has one view, which shows every mount.
    int view = -1;
  };
  std::vector<Mount> mounts;
  // --source-map DEVICEPATH=HOSTDIR and --source-root DIR, in the order
  // given: the folder of this machine a part of the view was built from.
  struct SourceMap {
    std::string target;  // absolute and normal: "/vendor", "/"; empty for --source-root
    std::string folder;  // HOSTDIR; for --source-root, DIR, each partition at DIR/NAME
    int view = -1;       // the view it follows, as a Mount's
    // Set where --source-root is resolved on this machine (ExpandSourceRoots): the
    // partition NAME whose folder DIR/NAME is, which folder then holds.
    std::string partition = {};
  };
  std::vector<SourceMap> sourceMaps;
  std::string slot;                   // --slot a|b of the super image (the last one); empty: the one with extents, or a
  // The views the command line starts, in order: each by a --root DIR or
  // by an --image FILE of a super image, with what follows it.
  struct GivenView {
    std::optional<std::string> root;  // --root DIR; unset where the super image of its mounts starts it
    std::string slot;                 // the --slot given after its start; empty: none
  };
  std::vector<GivenView> views;
  std::string failLevel;              // lint --fail-level; empty when not given (the config's, else error)
  std::vector<std::string> ignore;    // lint --ignore CHECK, each
  std::string format = "text";        // lint --format text|gcc|json|sarif|codequality (--json is json)
  std::string paths = "host";         // lint --paths host|device|both: the paths a text line names
  std::vector<std::string> ignorePaths;  // lint and delta --ignore-path GLOB, each
  std::optional<std::string> baseline;       // lint --baseline FILE
  std::optional<std::string> writeBaseline;  // lint --write-baseline FILE
  std::optional<std::string> config;         // lint --config FILE
  bool listChecks = false;            // lint --list-checks
  std::optional<std::string> explainCheck;   // lint --explain ID
  std::vector<std::string> layers;    // delta --layer DIR, each
  std::vector<std::string> roots;     // every --root, in order (root is the last)
  std::optional<std::string> policyFile;  // compare --policy-file FILE
  std::vector<std::string> types;     // delta --type: the kinds to show, each; empty: every kind
  bool diff = false;                  // delta --diff, compare --diff
  bool multi = false;                 // delta --multi, matrix --multi: only paths two or more layers hold, a line each
  bool content = false;               // compare --content (also set by compare --diff)
  bool all = false;                   // cat --all
  bool binary = false;                // cat --binary
  bool explainDownload = false;       // download --explain
  std::optional<std::string> output;  // report -o FILE
  // Where a large --json answer may go row by row as it is made (matrix
  // --json), when the caller that prints it gives one; not an option.
  TextSink* stream = nullptr;
};

}  // namespace vctool

#endif
