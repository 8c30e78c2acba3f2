// What lint's checks look at and where they put what they find: the model
// of the device built once for all of them, and the findings as they are
// gathered. The checks themselves are rows of check_table.cpp.
#ifndef VELTOCUST_TOOL_LINT_LINT_MODEL_H
#define VELTOCUST_TOOL_LINT_LINT_MODEL_H

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "layers/downloads.h"
#include "layers/policy_sources.h"
#include "layers/walk.h"
#include "lint/finding.h"
#include "output/json.h"

namespace vctool {

// What the checks look at, built once.
struct LintModel {
  int type;                        // CUST_TYPE_CONFIG or _MEDIA: the list the entry and file checks see
  PolicyAnalysis policy;
  LayerIndex index;                // the walk of policy.slots
  std::vector<DownloadFolder> downloads;
  std::optional<std::string> root;  // the --root folder as given, if any
};

// Where a check puts what it finds; the id and severity are the check's.
class Findings {
 public:
  // Each gives the finding added, for a check to say the file its fix is
  // made in (Finding::file); null when it was added already.
  Finding* Add(std::string path, std::string message, Json details = Json::object(), Position position = {});
  // For the one check whose severity depends on what it finds (dir-missing).
  Finding* AddAs(Severity severity, std::string path, std::string message, Json details = Json::object(),
                 Position position = {});
  // Without details, a finding keeps neither its details nor its identity:
  // for an output that shows neither them nor the fingerprint.
  explicit Findings(bool details = true) : details_(details) {}
  // Most severe first, in the order they were added within a severity.
  std::vector<Finding> Take();
  void Begin(const char* check, Severity severity, const char* identity) {
    check_ = check;
    severity_ = severity;
    identity_ = identity;
  }

 private:
  const char* check_ = "";
  Severity severity_ = Severity::kNote;
  const char* identity_ = "";
  bool details_;
  // Deques, one for each severity, most severe first: their findings stay
  // where they are, for seen_ to point into, and are taken in order of
  // severity without sorting.
  std::deque<Finding> findings_[3];
  // The system and vendor views of a download share copies: one finding each.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen_;
};

}  // namespace vctool

#endif
