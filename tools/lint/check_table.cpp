#include <algorithm>
#include <iterator>

#include "layers/classify.h"
#include "lint/lint.h"
#include "veltocust.h"

namespace vctool {
namespace {

// Every check, in the order its findings are listed within a severity.
// README.md, "veltocust lint", has a row for each: keep them in step.
constexpr CheckInfo kChecks[] = {
    {"policy-source", Severity::kNote, "which source gave the policy, and why each earlier one was skipped",
     CheckPolicySource},
    {"policy-refused", Severity::kError, "a policy file that holds text but is refused, so a lower source is used",
     CheckPolicyRefused},
    {"policy-line-break", Severity::kError, "an entry that holds a line feed or carriage return", CheckPolicyLineBreak},
    {"policy-blank", Severity::kWarning, "an entry with leading or trailing blanks", CheckPolicyBlank},
    {"policy-empty-entry", Severity::kWarning, "an empty entry", CheckPolicyEmptyEntry},
    {"policy-over-limit", Severity::kError, "more than 32 entries", CheckPolicyOverLimit},
    {"policy-relative", Severity::kWarning, "an entry that does not start with '/'", CheckPolicyRelative},
    {"policy-duplicate", Severity::kWarning, "the same directory twice", CheckPolicyDuplicate},
    {"view-empty", Severity::kError, "no policy directory exists at all: the view is not a device's root",
     CheckViewEmpty},
    {"dir-missing", Severity::kNote, "an entry the device does not have, or that is not a directory", CheckDirMissing},
    {"path-too-long", Severity::kError, "a path longer than a lookup composes", CheckPathTooLong},
    {"effective-not-regular", Severity::kWarning, "the copy that takes effect is not a regular file",
     CheckEffectiveNotRegular},
    {"dangling-link", Severity::kWarning, "a copy that is a link to nothing", CheckDanglingLink},
    {"identical-override", Severity::kNote, "a copy that overrides a lower one with the same bytes",
     CheckIdenticalOverride},
    {"version-missing", Severity::kWarning, "a downloadable copy without a version", CheckVersionMissing},
    {"version-unparsable", Severity::kWarning, "a version text that is not a dotted number", CheckVersionUnparsable},
    {"version-shape-mismatch", Severity::kError, "compared versions with different numbers of dotted parts",
     CheckVersionShapeMismatch},
    {"version-ambiguous", Severity::kWarning, "different versions that fold to one number", CheckVersionAmbiguous},
    {"version-overflow", Severity::kError, "a version text too long to fold", CheckVersionOverflow},
    {"version-key", Severity::kWarning, "a version line whose key the library ignores", CheckVersionKey},
    {"cota-marker", Severity::kWarning, "/data/custom_cota.bin present but not a regular file", CheckCotaMarker},
};

}  // namespace

const CheckInfo* ChecksBegin() { return std::begin(kChecks); }
const CheckInfo* ChecksEnd() { return std::end(kChecks); }

const CheckInfo* FindCheck(std::string_view id) {
  for (const CheckInfo& check : kChecks) {
    if (id == check.id) return &check;
  }
  return nullptr;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError: return "error";
    case Severity::kWarning: return "warning";
    case Severity::kNote: break;
  }
  return "note";
}

std::optional<Severity> ParseSeverity(std::string_view name) {
  for (Severity severity : {Severity::kError, Severity::kWarning, Severity::kNote}) {
    if (name == SeverityName(severity)) return severity;
  }
  return std::nullopt;
}

void Findings::Add(std::string path, std::string message, Json details) {
  AddAs(severity_, std::move(path), std::move(message), std::move(details));
}

void Findings::AddAs(Severity severity, std::string path, std::string message, Json details) {
  if (!seen_.insert({check_, path, message}).second) return;
  findings_.push_back({check_, severity, std::move(path), std::move(message), std::move(details)});
}

std::vector<Finding> RunLint(int type, const std::vector<std::string>& ignored, const std::optional<std::string>& root) {
  LintModel model{type, AnalyzePolicy(type), {}, {}, root};
  model.index = WalkPolicyDirs(model.policy.slots);
  CheckWalkAgainstLibrary(model.index, type);
  if (type == CUST_TYPE_CONFIG) {
    model.downloads = AnalyzeDownloads(model.index);
  } else {
    // Downloads are always looked up in the configuration directories.
    model.downloads = AnalyzeDownloads(WalkPolicyDirs(model.policy.configSlots));
  }
  Findings out;
  for (const CheckInfo& check : kChecks) {
    if (std::find(ignored.begin(), ignored.end(), check.id) != ignored.end()) continue;
    out.Begin(check.id, check.severity);
    check.run(model, out);
  }
  std::vector<Finding> findings = out.Take();
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  return findings;
}

}  // namespace vctool
