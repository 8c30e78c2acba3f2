#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "layers/classify.h"
#include "lint/lint.h"
#include "veltocust.h"

namespace vctool {
namespace {

// A detail's part of a finding's identity: its JSON, as fingerprints have
// always been made of; a name that is not UTF-8 has no JSON of its own
// bytes, so it gives its CBOR instead, which keeps them, and two names that
// differ only there stay two findings. A 0x01 byte in front, where JSON
// never starts, keeps the two forms apart.
std::string IdentityText(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::type_error&) {
    std::vector<std::uint8_t> cbor = Json::to_cbor(value);
    return '\x01' + std::string(cbor.begin(), cbor.end());
  }
}

// Every check, in the order its findings are listed within a severity.
// docs/tool.md, "veltocust lint", has a row for each: keep them in step.
constexpr CheckInfo kChecks[] = {
    {"policy-source", Severity::kNote, "which source gave the policy, and why each earlier one was skipped",
     CheckPolicySource, ""},
    {"policy-refused", Severity::kError, "a policy file that holds text but is refused, so a lower source is used",
     CheckPolicyRefused, ""},
    {"policy-line-break", Severity::kError, "an entry that holds a line feed or carriage return", CheckPolicyLineBreak, "entry"},
    {"policy-blank", Severity::kWarning, "an entry with leading or trailing blanks", CheckPolicyBlank, "entry"},
    {"policy-empty-entry", Severity::kWarning, "an empty entry", CheckPolicyEmptyEntry, ""},
    {"policy-over-limit", Severity::kError, "more than 32 entries", CheckPolicyOverLimit, ""},
    {"policy-relative", Severity::kWarning, "an entry that does not start with '/'", CheckPolicyRelative, "entry"},
    {"policy-duplicate", Severity::kWarning, "the same directory twice", CheckPolicyDuplicate, "same_as"},
    {"view-empty", Severity::kError, "no policy directory exists at all: the view is not a device's root",
     CheckViewEmpty, ""},
    {"dir-missing", Severity::kNote, "an entry the device does not have, or that is not a directory", CheckDirMissing, ""},
    {"path-too-long", Severity::kError, "a path longer than a lookup composes", CheckPathTooLong, ""},
    {"effective-not-regular", Severity::kWarning, "the copy that takes effect is not a regular file",
     CheckEffectiveNotRegular, "hidden"},
    {"dangling-link", Severity::kWarning, "a copy that is a link to nothing", CheckDanglingLink, ""},
    {"identical-override", Severity::kNote, "a copy that overrides a lower one with the same bytes",
     CheckIdenticalOverride, "overridden"},
    {"version-missing", Severity::kWarning, "a downloadable copy without a version", CheckVersionMissing, "variant"},
    {"version-unparsable", Severity::kWarning, "a version text that is not a dotted number", CheckVersionUnparsable, "variant"},
    {"version-shape-mismatch", Severity::kError, "compared versions with different numbers of dotted parts",
     CheckVersionShapeMismatch, "variant copies"},
    {"version-ambiguous", Severity::kWarning, "different versions that fold to one number", CheckVersionAmbiguous, "variant"},
    {"version-overflow", Severity::kError, "a version text too long to fold", CheckVersionOverflow, "variant"},
    {"version-key", Severity::kWarning, "a version line whose key the library ignores", CheckVersionKey, "key"},
    {"cota-marker", Severity::kWarning, "/data/custom_cota.bin present but not a regular file", CheckCotaMarker, ""},
};

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    if (blank > start) words.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

}  // namespace

const CheckInfo* ChecksBegin() { return std::begin(kChecks); }
const CheckInfo* ChecksEnd() { return std::end(kChecks); }

const CheckInfo* FindCheck(std::string_view id) {
  for (const CheckInfo& check : kChecks) {
    if (id == check.id) return &check;
  }
  return nullptr;
}

void Findings::Add(std::string path, std::string message, Json details, Position position) {
  AddAs(severity_, std::move(path), std::move(message), std::move(details), position);
}

void Findings::AddAs(Severity severity, std::string path, std::string message, Json details, Position position) {
  if (seen_.count({check_, path, message}) != 0) return;
  Finding& finding = findings_[static_cast<int>(severity)].emplace_back();
  finding.check = check_;
  finding.severity = severity;
  finding.position = position;
  if (details_) {
    for (const std::string& key : SplitAtBlanks(identity_)) {
      if (details.contains(key)) finding.identity += IdentityText(details.at(key)) + '\0';
    }
    finding.details = std::move(details);
  }
  finding.path = std::move(path);
  finding.message = std::move(message);
  seen_.insert({check_, finding.path, finding.message});
}

std::vector<Finding> Findings::Take() {
  seen_.clear();
  std::vector<Finding> taken;
  taken.reserve(findings_[0].size() + findings_[1].size() + findings_[2].size());
  for (std::deque<Finding>& findings : findings_) {
    while (!findings.empty()) {
      taken.push_back(std::move(findings.front()));
      findings.pop_front();
    }
  }
  return taken;
}

std::string UnknownCheckWords(std::string_view id) {
  std::string words = "'" + std::string(id) + "' is not a check of lint; its checks are";
  for (const CheckInfo& check : kChecks) words += std::string(" ") + check.id;
  return words;
}

std::vector<Finding> RunLint(int type, const std::vector<std::string>& ignored, const std::optional<std::string>& root,
                             const HostLocator& locate, bool details) {
  LintModel model{type, AnalyzePolicy(type), {}, {}, root};
  model.index = WalkPolicyDirs(model.policy.slots);
  CheckWalkAgainstLibrary(model.index, type);
  if (type == CUST_TYPE_CONFIG) {
    model.downloads = AnalyzeDownloads(model.index);
  } else {
    // Downloads are always looked up in the configuration directories.
    model.downloads = AnalyzeDownloads(WalkPolicyDirs(model.policy.configSlots));
  }
  Findings out(details);
  for (const CheckInfo& check : kChecks) {
    if (std::find(ignored.begin(), ignored.end(), check.id) != ignored.end()) continue;
    out.Begin(check.id, check.severity, check.identity);
    check.run(model, out);
  }
  // The walk is done with: what follows holds the findings only.
  model.index = LayerIndex();
  model.downloads.clear();
  model.downloads.shrink_to_fit();
  std::vector<Finding> findings = out.Take();
  std::string builtIn, environment;
  for (const PolicySource& source : model.policy.sources) {
    if (source.kind == SourceKind::kDefault) builtIn = source.name;
    if (source.kind == SourceKind::kEnvironment) environment = source.name;
  }
  LocateFindings(findings, locate, builtIn, environment, /*fingerprint=*/details);
  return findings;
}

}  // namespace vctool
