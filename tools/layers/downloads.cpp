#include "layers/downloads.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "base/strings.h"
#include "core/answer.h"
#include "core/library.h"
#include "log_texts.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "veltocust.hpp"

namespace vctool {
namespace {

using veltocust::shared::kLongestDownloadPath;
using veltocust::shared::kVersionFileName;

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// The folders that hold a version.txt, relative to their directory.
void AddVersionedFolders(const std::vector<TreeEntry>& entries, std::set<std::string>& folders) {
  const std::string suffix = std::string("/") + kVersionFileName;
  for (const TreeEntry& entry : entries) {
    const std::string_view rel = entry.rel();
    if (rel.size() > suffix.size() && EndsWith(rel, suffix)) {
      folders.insert(std::string(rel.substr(0, rel.size() - suffix.size())));
    }
  }
}

VersionCopy CandidateIn(int slot, const std::string& dir, const std::string& verDir, const std::string& relPath) {
  VersionCopy copy;
  copy.slot = slot;
  copy.dir = dir;
  copy.path = dir + "/" + relPath;
  copy.versionFile = dir + "/" + verDir + "/" + kVersionFileName;
  return copy;
}

bool Exists(const std::string& path) {
  PathLook look = LookAt(path);
  return look.found && look.kind != EntryKind::kDanglingLink;
}

// The text of line past lead, the library's fixed text before it.
std::string After(const std::string& line, std::string_view lead) { return line.substr(lead.size()); }

// Why the library read no version, from its lines while it read one copy.
std::string VersionProblem(const std::vector<LogLine>& lines) {
  constexpr std::string_view kSeparator = VC_TEXT_VERSION_OPEN_FAILED_SEPARATOR;
  for (const LogLine& line : lines) {
    if (line.text == VC_TEXT_VERSION_UNRESOLVED) return "version.txt is missing";
    if (StartsWith(line.text, VC_TEXT_VERSION_OPEN_FAILED_LEAD)) {
      size_t err = line.text.rfind(kSeparator);
      return "version.txt is unreadable (" +
             ShowText(err == std::string::npos ? line.text : line.text.substr(err + kSeparator.size())) + ")";
    }
    if (StartsWith(line.text, VC_TEXT_VERSION_READ_FAILED_LEAD)) {
      std::string error = After(line.text, VC_TEXT_VERSION_READ_FAILED_LEAD);
      if (error != "Success") return "version.txt cannot be read (" + ShowText(error) + ")";
    }
  }
  return "version.txt has no \"version\" line";
}

// The library's own reading of one copy's version.txt: the copy is made
// the vendor parameter directory's only candidate (its directory the empty
// text, so that "{dir}/{relPath}" is the copy's own path and
// "{dir}/{verDir}/version.txt" its own version file) and asked for.
void ReadVersion(VersionCopy& copy, const std::string& verDir, const std::string& relPath) {
  if (copy.path.size() > kLongestDownloadPath || (!copy.dir.empty() && copy.dir[0] != '/')) return;
  // "" + "/" + "{dir without its first /}/{relPath}" is the copy's own path.
  std::string below = copy.dir.empty() ? "" : copy.dir.substr(1) + "/";
  std::string copyVerDir = below + verDir;
  std::string copyRelPath = below + relPath;
  const char* saved = COTA_PAR_VENDOR_PATH;
  COTA_PAR_VENDOR_PATH = "";
  LogRecording recording;
  // A selection of this one copy, with COTA_PAR_VENDOR_PATH "" for this call.
  LibraryCall call("vendor_get_download_cfg_file", CallArgument(copyVerDir) + ", " + CallArgument(copyRelPath));
  std::optional<veltocust::DownloadRecord> record =
      veltocust::GetVendorDownloadCfgFile(copyVerDir.c_str(), copyRelPath.c_str());
  COTA_PAR_VENDOR_PATH = saved;
  if (!record || !record->exists() || record->path() != copy.path) return;
  copy.read = true;
  copy.version = std::string(record->version());
  if (copy.version.empty()) copy.versionProblem = VersionProblem(recording.lines());
}

void MarkFoldFailures(const std::vector<std::string>& failed, VersionCopy& copy) {
  for (const std::string& text : failed) {
    if (copy.read && text == copy.version) copy.foldFailed = true;
  }
}

// Follows the library's comparisons over the candidates that exist: the
// first is the choice; each "compare version" line (VC_FORMAT_VERSION_COMPARE)
// compares the next one with the choice, and a "use ... to replace" line
// (VC_FORMAT_REPLACE) after it makes that one the choice.
void ReadComparisons(const std::vector<LogLine>& lines, const std::vector<size_t>& existing,
                     DownloadExplanation& told) {
  size_t current = 0;
  size_t next = 1;
  std::vector<std::string> failed;  // texts the library could not fold since the last comparison
  for (const LogLine& line : lines) {
    long long candidateNumber = 0;
    long long currentNumber = 0;
    if (std::sscanf(line.text.c_str(), VC_FORMAT_VERSION_COMPARE, &candidateNumber, &currentNumber) == 2) {
      if (next >= existing.size()) return;
      told.comparisons.push_back({existing[next], existing[current], candidateNumber, currentNumber, false});
      told.candidates[existing[next]].folded = candidateNumber;
      told.candidates[existing[current]].folded = currentNumber;
      MarkFoldFailures(failed, told.candidates[existing[next]]);
      MarkFoldFailures(failed, told.candidates[existing[current]]);
      failed.clear();
      ++next;
    } else if (StartsWith(line.text, VC_TEXT_REPLACE_LEAD) &&
               line.text.find(VC_TEXT_REPLACE_MIDDLE) != std::string::npos && !told.comparisons.empty()) {
      told.comparisons.back().replaced = true;
      current = next - 1;
    } else if (StartsWith(line.text, VC_TEXT_FOLD_UNREAD_LEAD)) {
      failed.push_back(After(line.text, VC_TEXT_FOLD_UNREAD_LEAD));
    } else if (StartsWith(line.text, VC_TEXT_FOLD_UNCOPIED_LEAD)) {
      failed.push_back(After(line.text, VC_TEXT_FOLD_UNCOPIED_LEAD));
    }
  }
  told.consistent = !existing.empty() && told.comparisons.size() + 1 == existing.size() &&
                    told.candidates[existing[current]].path == told.chosenPath;
}

DownloadExplanation Explain(const std::string& verDir, const std::string& relPath, bool vendor,
                            const std::string& baseline, const std::vector<Slot>& slots) {
  DownloadExplanation told;
  told.verDir = verDir;
  told.relPath = relPath;
  told.vendor = vendor;
  told.candidates.push_back(CandidateIn(-1, baseline, verDir, relPath));
  std::string dataPath = TextOf(DATA_PATH);
  std::string dataVendorPath = TextOf(DATA_VENDOR_PATH);
  for (const Slot& slot : slots) {
    told.candidates.push_back(CandidateIn(slot.number, slot.dir, verDir, relPath));
    // The vendor variant never looks at a data directory outside /data/vendor.
    told.candidates.back().skipped = vendor && StartsWith(slot.dir, dataPath) && !StartsWith(slot.dir, dataVendorPath);
  }
  std::vector<size_t> existing;
  for (size_t i = 0; i < told.candidates.size(); ++i) {
    VersionCopy& copy = told.candidates[i];
    copy.exists = !copy.skipped && copy.path.size() <= kLongestDownloadPath && Exists(copy.path);
    if (copy.exists) existing.push_back(i);
  }
  if (!existing.empty()) told.first = static_cast<int>(existing.front());
  LogRecording recording;
  veltocust::DownloadRecord chosen = ChosenDownload(vendor, verDir, relPath);
  told.chosenExists = chosen.exists();
  told.chosenPath = told.chosenExists ? std::string(chosen.path()) : "";
  told.chosenVersion = std::string(chosen.version());
  std::vector<LogLine> lines = recording.lines();
  for (size_t index : existing) ReadVersion(told.candidates[index], verDir, relPath);
  ReadComparisons(lines, existing, told);
  if (!told.consistent) {
    told.comparisons.clear();
    for (VersionCopy& copy : told.candidates) copy.folded.reset();
  }
  return told;
}

// The copies that exist, with the comparisons counted among them: what the checks read.
DownloadFolder FolderOf(const DownloadExplanation& told) {
  DownloadFolder folder;
  folder.folder = told.relPath;
  folder.vendor = told.vendor;
  folder.chosen = told.chosenPath;
  folder.consistent = told.consistent;
  std::map<size_t, size_t> position;  // index among the candidates -> among the copies
  for (size_t i = 0; i < told.candidates.size(); ++i) {
    if (!told.candidates[i].exists) continue;
    position[i] = folder.copies.size();
    folder.copies.push_back(told.candidates[i]);
  }
  for (Comparison comparison : told.comparisons) {
    comparison.candidate = position.at(comparison.candidate);
    comparison.current = position.at(comparison.current);
    folder.comparisons.push_back(comparison);
  }
  return folder;
}

std::string SystemBaseline() {
  // The library's reading of the data source type: 1 is vendor.
  return TextOf(DataSourceType() == 1 ? COTA_PAR_VENDOR_PATH : COTA_PAR_PATH);
}

std::vector<DownloadableFolder> FoldersOf(const LayerIndex& index, const std::string& systemBaseline,
                                          const std::string& vendorBaseline) {
  std::set<std::string> folders;
  for (const Tree& tree : index.trees) AddVersionedFolders(tree.entries, folders);
  AddVersionedFolders(WalkTree(systemBaseline).entries, folders);
  std::set<std::string> vendorFolders;
  AddVersionedFolders(WalkTree(vendorBaseline).entries, vendorFolders);
  folders.insert(vendorFolders.begin(), vendorFolders.end());
  std::vector<DownloadableFolder> result;
  for (const std::string& folder : folders) result.push_back({folder, vendorFolders.count(folder) > 0});
  return result;
}

std::vector<Slot> SlotsOf(const LayerIndex& index) {
  std::vector<Slot> slots;
  for (const SlotRoot& root : index.roots) slots.push_back(root.slot);
  return slots;
}

}  // namespace

std::vector<DownloadFolder> AnalyzeDownloads(const LayerIndex& index) {
  std::vector<Slot> slots = SlotsOf(index);
  std::string systemBaseline = SystemBaseline();
  std::string vendorBaseline = TextOf(COTA_PAR_VENDOR_PATH);
  std::vector<DownloadFolder> result;
  for (const DownloadableFolder& found : FoldersOf(index, systemBaseline, vendorBaseline)) {
    result.push_back(FolderOf(Explain(found.folder, found.folder, /*vendor=*/false, systemBaseline, slots)));
    if (found.vendor) {
      result.push_back(FolderOf(Explain(found.folder, found.folder, /*vendor=*/true, vendorBaseline, slots)));
    }
  }
  return result;
}

std::vector<DownloadableFolder> FindDownloadableFolders(const LayerIndex& index) {
  return FoldersOf(index, SystemBaseline(), TextOf(COTA_PAR_VENDOR_PATH));
}

DownloadExplanation ExplainDownload(const std::string& verDir, const std::string& relPath, bool vendor,
                                    const std::vector<Slot>& slots) {
  std::string baseline = vendor ? TextOf(COTA_PAR_VENDOR_PATH) : SystemBaseline();
  return Explain(verDir, relPath, vendor, baseline, slots);
}

}  // namespace vctool
