/*
 * Finds out why a downloaded folder's choice or a policy entry changed and puts the reason into
 * words. The work has two halves joined by JSON: AskCauses runs lint and the download selection
 * and packs the results into arrays, and DecodeCauses reads the same positions back into
 * ViewFacts, so the order of elements in the two must change together. DownloadCause and
 * EntryCause then compose their text from ViewFacts alone. Both return an empty string when the
 * facts hold nothing about the folder or the entry.
 */
#include "commands/compare_causes.h"

#include "base/strings.h"
#include "core/library.h"
#include "layers/downloads.h"
#include "layers/walk.h"
#include "lint/run_lint.h"
#include "output/text.h"

namespace vctool {
namespace {

// " [a, b]": the checks of lint that found something about it.
std::string CheckIds(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? " [" : ", ") + id;
  return text.empty() ? text : text + "]";
}

// Compares dir as plain text and returns the first match. The pointer leads into the caller's
// vector and is good only as long as that stays unchanged.
const CandidateFacts* CandidateIn(const std::vector<CandidateFacts>& candidates, const std::string& dir) {
  for (const CandidateFacts& candidate : candidates) {
    if (candidate.dir == dir) return &candidate;
  }
  return nullptr;
}

}  // namespace

Json AskCauses(const Request& request, const std::vector<FolderKey>& folders) {
  Json findings = Json::array();
  for (const Finding& finding : RunLint(DirectoryType(request), {}, std::nullopt, HostLocator())) {
    if (!StartsWith(finding.check, "policy-") && !StartsWith(finding.check, "version-")) continue;
    findings.push_back({finding.check, finding.message, finding.details});
  }
  // Downloads are looked up among the configuration directories, whatever directory type the
  // request gave to lint above.
  std::vector<Slot> slots = DirectorySlots(CUST_TYPE_CONFIG);
  Json downloads = Json::array();
  for (const auto& [folder, variant] : folders) {
    DownloadExplanation told = ExplainDownload(folder, folder, variant == "vendor", slots);
    Json candidates = Json::array();
    for (const VersionCopy& copy : told.candidates) {
      // Copies dropped here come out in DownloadCause as "is no candidate of the selection".
      if (!copy.exists || copy.skipped) continue;
      candidates.push_back({copy.dir, copy.version, copy.versionProblem, copy.folded ? Json(*copy.folded) : Json(nullptr)});
    }
    downloads.push_back({folder, variant, told.chosenExists ? Json(told.chosenPath) : Json(nullptr), candidates});
  }
  return {{"findings", findings}, {"downloads", downloads}};
}

ViewFacts DecodeCauses(const Json& data) {
  ViewFacts facts;
  for (const Json& finding : data.at("findings")) facts.findings.push_back({finding.at(0), finding.at(1), finding.at(2)});
  for (const Json& download : data.at("downloads")) {
    std::vector<CandidateFacts> candidates;
    for (const Json& candidate : download.at(3)) {
      candidates.push_back({candidate.at(0), candidate.at(1), candidate.at(2),
                            candidate.at(3).is_null() ? std::nullopt : std::optional<long long>(candidate.at(3))});
    }
    // No chosen copy turns into an empty path, which no candidate can equal, as a composed path
    // has at least its slash.
    facts.downloads[{download.at(0), download.at(1)}] = {download.at(2).is_null() ? "" : download.at(2), candidates};
  }
  return facts;
}

std::string DownloadCause(const FolderKey& folder, const std::string& dir, const ViewFacts& facts) {
  auto told = facts.downloads.find(folder);
  if (told == facts.downloads.end()) return std::string();
  const auto& [chosenPath, candidates] = told->second;
  std::string path = dir + "/" + folder.first;
  const CandidateFacts* there = CandidateIn(candidates, dir);
  const CandidateFacts* chosen = nullptr;
  // The choice is known only by its path, so each candidate's path is composed again to find it.
  for (const CandidateFacts& candidate : candidates) {
    if (candidate.dir + "/" + folder.first == chosenPath) chosen = &candidate;
  }
  std::string cause = "although " + ShowText(path);
  if (there == nullptr) {
    cause += " is no candidate of the selection";
  } else if (there->version.empty()) {
    cause += " holds no version (" + there->problem + ": it counts as 0)";
  } else {
    cause += " holds " + ShowText(there->version);
    if (!there->folded) {
      cause += " (which the library did not compare)";
    } else if (chosen != nullptr && chosen->folded) {
      // Equal values are a tie: 1003 against 1003 says so, while 1003 against 2000 gives "folds to
      // 1003, below 2000".
      bool tie = *there->folded == *chosen->folded;
      cause += " (folds to " + std::to_string(*there->folded) +
               (tie ? ", as the choice does: the earlier candidate stays on a tie)"
                    : ", below " + std::to_string(*chosen->folded) + ")");
    } else {
      cause += " (folds to " + std::to_string(*there->folded) + ")";
    }
  }
  std::vector<std::string> ids;
  for (const ViewFacts::LintFact& finding : facts.findings) {
    if (!StartsWith(finding.check, "version-") || !finding.details.is_object()) continue;
    if (finding.details.value("folder", std::string()) != folder.first) continue;
    if (finding.details.value("variant", std::string("system")) != folder.second) continue;
    // One check may report several times about the folder; its id is listed once, in the place it
    // first came up.
    bool known = false;
    for (const std::string& id : ids) known = known || id == finding.check;
    if (!known) ids.push_back(finding.check);
  }
  return cause + CheckIds(ids);
}

std::string EntryCause(const Slot& entry, const ViewFacts& facts) {
  std::string cause;
  // Lint names the entry first, as the line does already: "entry 6 "/x\n" holds ..." -> "it holds ...".
  std::string named = "entry " + std::to_string(entry.number) + " " + ShowText(entry.dir) + " ";
  for (const ViewFacts::LintFact& finding : facts.findings) {
    if (!StartsWith(finding.check, "policy-") || !finding.details.is_object()) continue;
    // Matching goes by directory, not by number. If two entries name the same directory, both get
    // the finding, and the one whose number differs from the message keeps the message whole.
    if (finding.details.value("entry", std::string()) != entry.dir) continue;
    std::string message = StartsWith(finding.message, named) ? "it " + finding.message.substr(named.size()) : finding.message;
    cause += (cause.empty() ? "" : "; ") + message + " [" + finding.check + "]";
  }
  return cause;
}

}  // namespace vctool
