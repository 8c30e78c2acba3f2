// download: the newest copy of a downloadable file, by its version.txt;
// with --explain every candidate and comparison the library made.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "layers/downloads.h"
#include "output/colour.h"
#include "output/text.h"

namespace vctool {
namespace {

// Widths are counted in bytes, and text already as wide as the column comes back whole, not cut.
std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The replaced flag decides first; the numbers only tell apart the two ways the current choice
// stays. Without a replacement, candidate 5 against current 5 gives "kept-on-tie", and 4 against 5
// gives "kept-as-newer".
const char* Outcome(const Comparison& comparison) {
  if (comparison.replaced) return "replaced";
  return comparison.candidateNumber == comparison.currentNumber ? "kept-on-tie" : "kept-as-newer";
}

// The same three cases as Outcome, worded for the text instead of the JSON; a change to the cases
// of one belongs in both.
const char* OutcomeWords(const Comparison& comparison) {
  if (comparison.replaced) return "replaced the choice";
  return comparison.candidateNumber == comparison.currentNumber ? "the choice kept on a tie"
                                                                 : "the choice kept as newer";
}

// The version column: what the library read, or why it read none.
std::string VersionText(const VersionCopy& copy) {
  // The order of the tests matters: "-" is for a copy that does not exist, "?" for one whose
  // version was not read, and only a version that was read but is empty shows its problem.
  if (!copy.exists) return "-";
  if (!copy.read) return "?";
  return copy.version.empty() ? "none (" + copy.versionProblem + ")" : ShowText(copy.version);
}

// Null and empty differ here: a version that was read and is empty stays "", one that was not read
// is null. In the same way a folded number of 0 stays 0, and null means there is no number.
Json CandidateJson(const VersionCopy& copy) {
  return {{"slot", copy.slot},
          {"dir", copy.dir},
          {"path", copy.path},
          {"exists", copy.exists},
          {"skipped", copy.skipped},
          {"version_file", copy.versionFile},
          {"version", copy.read ? Json(copy.version) : Json(nullptr)},
          {"version_problem", copy.versionProblem.empty() ? Json(nullptr) : Json(copy.versionProblem)},
          {"folded", copy.folded ? Json(*copy.folded) : Json(nullptr)}};
}

Answer ExplainedDownload(const Request& request) {
  const std::string& verDir = request.operands.at(0);
  const std::string& relPath = request.operands.at(1);
  // The slots are those of the config type, whatever the request holds: download takes no --media
  // option.
  DownloadExplanation told = ExplainDownload(verDir, relPath, request.vendor, DirectorySlots(CUST_TYPE_CONFIG));

  // The header is the first row of the table, so table[0] exists even without candidates and its
  // words count towards the column widths.
  std::vector<std::vector<std::string>> table{{"slot", "path", "exists", "version.txt", "version", "folded"}};
  Json candidates = Json::array();
  for (const VersionCopy& copy : told.candidates) {
    // A negative slot number marks a candidate that comes from no policy slot and is shown as
    // "para". Skipped is tested before exists, so a skipped copy reads "skipped" even when it is
    // there.
    table.push_back({copy.slot < 0 ? "para" : std::to_string(copy.slot), ShowText(copy.path),
                     copy.skipped ? "skipped" : copy.exists ? "yes" : "no", ShowText(copy.versionFile),
                     VersionText(copy), copy.folded ? std::to_string(*copy.folded) : "-"});
    candidates.push_back(CandidateJson(copy));
  }
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& row : table) {
    // widths has one entry for each header cell, so a row must not have more cells than the
    // header; a new column needs its title above as well.
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  Answer answer;
  answer.text = std::string(request.vendor ? "vendor_get_download_cfg_file" : "get_download_cfg_file") +
                ": the candidates in its order; a later copy replaces the choice only when its version folds to "
                "a greater number, so on a tie the earlier stays\n";
  for (const auto& row : table) {
    std::string line;
    // Each column but the last is padded to its widest cell plus two spaces: with a widest cell of
    // 7 bytes, the next column starts after 9. The last one is left as it is, so lines do not end
    // in padding.
    for (size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? PadRight(row[i], widths[i] + 2) : row[i];
    answer.text += line + "\n";
  }

  Json comparisons = Json::array();
  answer.text += "\n";
  // A negative first means that there is no first copy; the test has to come before the cast,
  // which would turn -1 into a huge index.
  if (told.first >= 0) {
    answer.text += ShowText(told.candidates[static_cast<size_t>(told.first)].path) +
                   ": the first copy that exists, the choice without a comparison\n";
  }
  // A comparison names its two copies by their index in told.candidates, so that list must keep
  // its order and length until these lines are written.
  for (const Comparison& comparison : told.comparisons) {
    const VersionCopy& candidate = told.candidates[comparison.candidate];
    const VersionCopy& current = told.candidates[comparison.current];
    answer.text += ShowText(candidate.path) + " (" + std::to_string(comparison.candidateNumber) + ") against " +
                   ShowText(current.path) + " (" + std::to_string(comparison.currentNumber) +
                   "): " + OutcomeWords(comparison) + "\n";
    comparisons.push_back({{"candidate", candidate.path},
                           {"current", current.path},
                           {"candidate_number", comparison.candidateNumber},
                           {"current_number", comparison.currentNumber},
                           {"outcome", Outcome(comparison)}});
  }
  size_t existing = static_cast<size_t>(
      std::count_if(told.candidates.begin(), told.candidates.end(), [](const VersionCopy& c) { return c.exists; }));
  // With one existing copy or none there is nothing to compare, so a mismatch is mentioned only
  // from two copies on.
  if (!told.consistent && existing > 1) {
    answer.text += "the library's log lines do not match the copies the tool sees: no comparison is shown\n";
  }
  // The choice is read from told and not worked out again from the comparisons above, so it is
  // printed even when those could not be shown.
  if (told.chosenExists) {
    answer.text += "chosen: " + Paint(ShowText(told.chosenPath), Colour::kGreen, request.colour) + ", version " +
                   ShowText(told.chosenVersion) + "\n";
  } else {
    answer.text += "chosen: none, no copy exists\n";
    answer.note = "veltocust: no copy of " + ShowText(relPath) + " exists";
    answer.status = kExitNotFound;
  }
  // variant, verdir, relpath, path, version and exists have the same names as in the answer
  // without --explain, so a reader of the JSON finds them in either form.
  answer.data = {{"variant", request.vendor ? "vendor" : "system"},
                 {"verdir", verDir},
                 {"relpath", relPath},
                 {"candidates", candidates},
                 {"first", told.first >= 0 ? Json(told.candidates[static_cast<size_t>(told.first)].path) : Json(nullptr)},
                 {"comparisons", comparisons},
                 {"consistent", told.consistent},
                 {"path", told.chosenPath},
                 {"version", told.chosenVersion},
                 {"exists", told.chosenExists}};
  return answer;
}

}  // namespace

Answer AnswerDownload(const Request& request) {
  // The explained form is a complete answer of its own; nothing below runs for it.
  if (request.explainDownload) return ExplainedDownload(request);
  const std::string& verDir = request.operands.at(0);
  const std::string& relPath = request.operands.at(1);
  veltocust::DownloadRecord chosen = ChosenDownload(request.vendor, verDir, relPath);
  std::string path(chosen.path());
  std::string version(chosen.version());
  bool exists = chosen.exists();

  Answer answer;
  answer.data = {{"variant", request.vendor ? "vendor" : "system"},
                 {"verdir", verDir},
                 {"relpath", relPath},
                 {"path", path},
                 {"version", version},
                 {"exists", exists}};
  answer.text = "path     " + ShowText(path) + "\n" + "version  " + ShowText(version) + "\n" + "exists   " +
                (exists ? "yes" : "no") + "\n";
  // The path and version are reported even when no copy exists; the note and the exit status are
  // what mark the failure.
  if (!exists) {
    answer.note = "veltocust: no copy of " + ShowText(relPath) + " exists";
    answer.status = kExitNotFound;
  }
  return answer;
}

// ---- The row of download ----

namespace {

// Only the choice of variant is stored here; both forms of the answer pass request.vendor on to
// the lookup and name it in the JSON.
void StoreVendor(Request& request, const GivenOption& given) { request.vendor = given.flag; }
void StoreExplain(Request& request, const GivenOption& given) { request.explainDownload = given.flag; }

constexpr OptionInfo kVendorOption = {
    nullptr, "--vendor", nullptr,
    "The vendor variant: start from the vendor COTA parameter directory and skip data directories outside "
    "/data/vendor.",
    "\tThe vendor variant: start from the vendor COTA parameter\n"
    "\tdirectory and skip data directories outside _/data/vendor_.",
    OptionArity::kFlag, StoreVendor};
// lint --explain ID is another option of the same name.
constexpr OptionInfo kExplainOption = {
    nullptr, "--explain", nullptr,
    "Every candidate in the library's order, its version and the number the library folded it to, each "
    "comparison with its outcome, and the choice.",
    "\tEvery candidate, version, folded number and comparison.",
    OptionArity::kFlag, StoreExplain};

constexpr const OptionInfo* kDownloadOptions[] = {&kVendorOption, &kExplainOption};

}  // namespace

constexpr CommandInfo kDownloadCommand = {
    "download", {"VERDIR", "RELPATH"},
    "The newest copy of a downloadable file: RELPATH below the COTA parameter directory and each policy "
    "directory, compared by the version in VERDIR/version.txt below the same directory. Prints the chosen "
    "copy, its version and whether it exists; exit status 1 when no copy exists.",
    AnswerDownload, ListOf(kDownloadOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/nullptr, /*ownViews=*/false, /*pathReads=*/PathReads::kDownload};

}  // namespace vctool
