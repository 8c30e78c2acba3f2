// Why compare's changes happen, where a change alone does not say: a
// policy entry that drops or appears, and a downloadable folder whose
// chosen copy and the copies that take effect of its files part ways. The
// facts are the library's comparisons (as download --explain reads them)
// and lint's checks (as lint reports them), asked of the view itself.
#ifndef VELTOCUST_TOOL_COMMANDS_COMPARE_CAUSES_H
#define VELTOCUST_TOOL_COMMANDS_COMPARE_CAUSES_H

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library.h"
#include "core/request.h"
#include "output/json.h"

namespace vctool {

using FolderKey = std::pair<std::string, std::string>;  // (folder, "system" or "vendor")

// Asked in a view: lint's policy and version findings, and the download
// explanation of each folder. Throws LibraryFailure.
Json AskCauses(const Request& request, const std::vector<FolderKey>& folders);

struct CandidateFacts {
  std::string dir;
  std::string version;  // as the library read it
  std::string problem;  // why it read none
  std::optional<long long> folded;
};

struct ViewFacts {
  struct LintFact {
    std::string check;
    std::string message;
    Json details;
  };
  std::vector<LintFact> findings;
  std::map<FolderKey, std::pair<std::string, std::vector<CandidateFacts>>> downloads;  // chosen path, candidates
};

ViewFacts DecodeCauses(const Json& data);

// "although /data/cota/apn holds 2.2 (folds to 2002, below 2001000)
// [version-shape-mismatch]": why the folder's choice is not the copy in
// dir, the directory of a copy that takes effect of one of its files.
std::string DownloadCause(const FolderKey& folder, const std::string& dir, const ViewFacts& facts);

// "entry 6 "/data/cota\n" holds a line feed: ... [policy-line-break]": lint's
// findings about one entry of the policy, or empty.
std::string EntryCause(const Slot& entry, const ViewFacts& facts);

}  // namespace vctool

#endif
