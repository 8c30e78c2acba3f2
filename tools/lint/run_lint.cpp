// Running lint: the model of the device is built once, then every check of
// the table that is not ignored looks at it.
#include "lint/run_lint.h"

#include <algorithm>

#include "layers/classify.h"
#include "lint/check_table.h"
#include "lint/lint_model.h"
#include "veltocust.h"

namespace vctool {
namespace {

bool WalkOfSlots(const LayerIndex& index, const std::vector<Slot>& slots) {
  if (index.roots.size() != slots.size()) return false;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (index.roots[i].slot.number != slots[i].number || index.roots[i].slot.dir != slots[i].dir) return false;
  }
  return true;
}

}  // namespace

std::vector<Finding> RunLint(int type, const std::vector<std::string>& ignored, const std::optional<std::string>& root,
                             const HostLocator& locate, bool details, LayerIndex* walked) {
  LintModel model{type, AnalyzePolicy(type), {}, {}, root};
  bool borrowed = walked != nullptr && WalkOfSlots(*walked, model.policy.slots);
  model.index = borrowed ? std::move(*walked) : WalkPolicyDirs(model.policy.slots);
  CheckWalkAgainstLibrary(model.index, type);
  if (type == CUST_TYPE_CONFIG) {
    model.downloads = AnalyzeDownloads(model.index);
  } else {
    // Downloads are always looked up in the configuration directories.
    model.downloads = AnalyzeDownloads(WalkPolicyDirs(model.policy.configSlots));
  }
  Findings out(details);
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) {
    if (std::find(ignored.begin(), ignored.end(), check->id) != ignored.end()) continue;
    out.Begin(check->id, check->severity, check->identity);
    check->run(model, out);
  }
  // The walk is done with: what follows holds the findings only.
  if (borrowed) *walked = std::move(model.index);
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
