// veltocust lint: checks of the policy, its entries, the files under the
// policy directories and the version files. A check is a small unit with a
// stable id, one severity and one message shape; check_table.cpp lists
// them all, docs/tool.md documents each.
#ifndef VELTOCUST_TOOL_LINT_LINT_H
#define VELTOCUST_TOOL_LINT_LINT_H

#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <string_view>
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
  void Add(std::string path, std::string message, Json details = Json::object(), Position position = {});
  // For the one check whose severity depends on what it finds (dir-missing).
  void AddAs(Severity severity, std::string path, std::string message, Json details = Json::object(),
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

struct CheckInfo {
  const char* id;
  Severity severity;
  const char* finds;  // one line: what it finds
  void (*run)(const LintModel& model, Findings& out);
  // The keys of its details that tell two of its findings at one path
  // apart, separated by blanks: they go into the fingerprint. Texts that
  // change with unrelated files (the chosen copy, counts) stay out.
  const char* identity;
};

// What a check means, why it matters, how to fix it, and an example: for
// lint --explain and the rules of SARIF. In check_docs.cpp.
struct CheckDoc {
  const char* meaning;
  const char* why;
  const char* fix;
  const char* example;
};
const CheckDoc& DocOf(const CheckInfo& check);

const CheckInfo* ChecksBegin();
const CheckInfo* ChecksEnd();
const CheckInfo* FindCheck(std::string_view id);
// "'ID' is not a check of lint; its checks are policy-source ...".
std::string UnknownCheckWords(std::string_view id);

// Builds the model (the library is asked; throws LibraryFailure) and runs
// every check not ignored; the findings most severe first, in check order
// within a severity, located on the host through locate and fingerprinted.
// root is the --root folder as given, for view-empty's advice. Without
// details the findings have no details, identity or fingerprint: for an
// output that shows none of them (text or gcc's form, without a baseline).
std::vector<Finding> RunLint(int type, const std::vector<std::string>& ignored, const std::optional<std::string>& root,
                             const HostLocator& locate, bool details = true);

// The checks, by family; in policy_checks.cpp, file_checks.cpp and version_checks.cpp.
void CheckPolicySource(const LintModel& model, Findings& out);
void CheckPolicyRefused(const LintModel& model, Findings& out);
void CheckPolicyLineBreak(const LintModel& model, Findings& out);
void CheckPolicyBlank(const LintModel& model, Findings& out);
void CheckPolicyEmptyEntry(const LintModel& model, Findings& out);
void CheckPolicyOverLimit(const LintModel& model, Findings& out);
void CheckPolicyRelative(const LintModel& model, Findings& out);
void CheckPolicyDuplicate(const LintModel& model, Findings& out);
void CheckViewEmpty(const LintModel& model, Findings& out);
void CheckDirMissing(const LintModel& model, Findings& out);
void CheckPathTooLong(const LintModel& model, Findings& out);
void CheckEffectiveNotRegular(const LintModel& model, Findings& out);
void CheckDanglingLink(const LintModel& model, Findings& out);
void CheckIdenticalOverride(const LintModel& model, Findings& out);
void CheckVersionMissing(const LintModel& model, Findings& out);
void CheckVersionUnparsable(const LintModel& model, Findings& out);
void CheckVersionShapeMismatch(const LintModel& model, Findings& out);
void CheckVersionAmbiguous(const LintModel& model, Findings& out);
void CheckVersionOverflow(const LintModel& model, Findings& out);
void CheckVersionKey(const LintModel& model, Findings& out);
void CheckCotaMarker(const LintModel& model, Findings& out);

}  // namespace vctool

#endif
