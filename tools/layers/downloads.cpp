#include "layers/downloads.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "commands/answer.h"
#include "commands/library.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// The longest candidate path the library composes (its record's field
// holds 100 bytes).
constexpr size_t kDownloadPathMax = sizeof(_cota_file_info::path) - 1;
constexpr const char* kVersionFile = "version.txt";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// The folders that hold a version.txt, relative to their directory.
void AddVersionedFolders(const std::vector<TreeEntry>& entries, std::set<std::string>& folders) {
  const std::string suffix = std::string("/") + kVersionFile;
  for (const TreeEntry& entry : entries) {
    if (entry.rel.size() > suffix.size() && entry.rel.compare(entry.rel.size() - suffix.size(), suffix.size(), suffix) == 0) {
      folders.insert(entry.rel.substr(0, entry.rel.size() - suffix.size()));
    }
  }
}

VersionCopy CopyIn(int slot, const std::string& dir, const std::string& folder) {
  VersionCopy copy;
  copy.slot = slot;
  copy.dir = dir;
  copy.path = dir + "/" + folder;
  copy.versionFile = copy.path + "/" + kVersionFile;
  return copy;
}

bool Exists(const std::string& path) {
  PathLook look = LookAt(path);
  return look.found && look.kind != EntryKind::kDanglingLink;
}

// Why the library read no version, from its lines while it read one copy.
std::string VersionProblem(const std::vector<LogLine>& lines) {
  for (const LogLine& line : lines) {
    if (line.text == "realpath fail") return "version.txt is missing";
    if (StartsWith(line.text, "failed to open path ")) {
      size_t err = line.text.rfind(" err ");
      return "version.txt is unreadable (" + ShowText(err == std::string::npos ? line.text : line.text.substr(err + 5)) +
             ")";
    }
    if (line.text == "failed to copy content to buffer") return "its version value is too long to keep";
    if (StartsWith(line.text, "failed to read content err: ")) {
      std::string error = line.text.substr(std::strlen("failed to read content err: "));
      if (error != "Success") return "version.txt cannot be read (" + ShowText(error) + ")";
    }
  }
  return "version.txt has no \"version\" line";
}

// The library's own reading of one copy's version.txt: the copy is made
// the vendor parameter directory's only candidate (its directory the empty
// text, so that "{dir}/{folder}" is the copy's own path) and asked for.
void ReadVersion(VersionCopy& copy) {
  if (copy.path.size() > kDownloadPathMax || copy.path.empty() || copy.path[0] != '/') return;
  std::string rel = copy.path.substr(1);
  const char* saved = COTA_PAR_VENDOR_PATH;
  COTA_PAR_VENDOR_PATH = "";
  LogRecording recording;
  CBlock<_cota_file_info> record(vendor_get_download_cfg_file(rel.c_str(), rel.c_str()));
  COTA_PAR_VENDOR_PATH = saved;
  if (!record || record->exists == 0 || FieldText(record->path) != copy.path) return;
  copy.read = true;
  copy.version = FieldText(record->version);
  if (copy.version.empty()) copy.versionProblem = VersionProblem(recording.lines());
}

void MarkFoldFailures(const std::vector<std::string>& failed, VersionCopy& copy) {
  for (const std::string& text : failed) {
    if (copy.read && text == copy.version) copy.foldFailed = true;
  }
}

// Follows the library's comparisons: the first existing copy is the choice;
// each "compare version" line compares the next one with the choice, and a
// "use ... to replace" line after it makes that one the choice.
void ReadComparisons(const std::vector<LogLine>& lines, DownloadFolder& folder) {
  size_t current = 0;
  size_t next = 1;
  std::vector<std::string> failed;  // texts the library could not fold since the last comparison
  for (const LogLine& line : lines) {
    long long candidateNumber = 0;
    long long currentNumber = 0;
    if (std::sscanf(line.text.c_str(), "compare version version1 = %lld, version2 = %lld", &candidateNumber,
                    &currentNumber) == 2) {
      if (next >= folder.copies.size()) return;
      folder.comparisons.push_back({next, current, candidateNumber, currentNumber, false});
      folder.copies[next].folded = candidateNumber;
      folder.copies[current].folded = currentNumber;
      MarkFoldFailures(failed, folder.copies[next]);
      MarkFoldFailures(failed, folder.copies[current]);
      failed.clear();
      ++next;
    } else if (StartsWith(line.text, "use ") && line.text.find(" to replace ") != std::string::npos &&
               !folder.comparisons.empty()) {
      folder.comparisons.back().replaced = true;
      current = folder.comparisons.back().candidate;
    } else if (StartsWith(line.text, "failed to sscanf_s version ")) {
      failed.push_back(line.text.substr(std::strlen("failed to sscanf_s version ")));
    } else if (StartsWith(line.text, "failed to strncpy_s version ")) {
      failed.push_back(line.text.substr(std::strlen("failed to strncpy_s version ")));
    }
  }
  folder.consistent = !folder.copies.empty() && folder.comparisons.size() + 1 == folder.copies.size() &&
                      folder.copies[current].path == folder.chosen;
}

DownloadFolder Compare(const std::string& folderName, bool vendor, const std::string& baseline,
                       const std::vector<Slot>& slots) {
  DownloadFolder folder;
  folder.folder = folderName;
  folder.vendor = vendor;
  std::vector<VersionCopy> candidates{CopyIn(-1, baseline, folderName)};
  std::string dataPath = TextOf(DATA_PATH);
  std::string dataVendorPath = TextOf(DATA_VENDOR_PATH);
  for (const Slot& slot : slots) {
    // The vendor variant never looks at a data directory outside /data/vendor.
    if (vendor && StartsWith(slot.dir, dataPath) && !StartsWith(slot.dir, dataVendorPath)) continue;
    candidates.push_back(CopyIn(slot.number, slot.dir, folderName));
  }
  for (VersionCopy& copy : candidates) {
    if (copy.path.size() <= kDownloadPathMax && Exists(copy.path)) folder.copies.push_back(copy);
  }
  LogRecording recording;
  CBlock<_cota_file_info> chosen(vendor ? vendor_get_download_cfg_file(folderName.c_str(), folderName.c_str())
                                        : get_download_cfg_file(folderName.c_str(), folderName.c_str()));
  if (!chosen) throw LibraryFailure("the download selection gave no record");
  folder.chosen = chosen->exists != 0 ? FieldText(chosen->path) : "";
  std::vector<LogLine> lines = recording.lines();
  for (VersionCopy& copy : folder.copies) ReadVersion(copy);
  ReadComparisons(lines, folder);
  if (!folder.consistent) {
    folder.comparisons.clear();
    for (VersionCopy& copy : folder.copies) copy.folded.reset();
  }
  return folder;
}

}  // namespace

std::vector<DownloadFolder> AnalyzeDownloads(const LayerIndex& index) {
  std::vector<Slot> slots;
  for (const SlotRoot& root : index.roots) slots.push_back(root.slot);
  // The library's reading of the data source type: 1 is vendor.
  bool vendorSource = KyCustGetDataSourceType() == 1;
  std::string systemBaseline = TextOf(vendorSource ? COTA_PAR_VENDOR_PATH : COTA_PAR_PATH);
  std::string vendorBaseline = TextOf(COTA_PAR_VENDOR_PATH);

  std::set<std::string> folders;
  for (const std::vector<TreeEntry>& tree : index.trees) AddVersionedFolders(tree, folders);
  AddVersionedFolders(WalkTree(systemBaseline), folders);
  std::set<std::string> vendorFolders;
  AddVersionedFolders(WalkTree(vendorBaseline), vendorFolders);
  folders.insert(vendorFolders.begin(), vendorFolders.end());

  std::vector<DownloadFolder> result;
  for (const std::string& folder : folders) {
    result.push_back(Compare(folder, /*vendor=*/false, systemBaseline, slots));
    if (vendorFolders.count(folder) > 0) result.push_back(Compare(folder, /*vendor=*/true, vendorBaseline, slots));
  }
  return result;
}

}  // namespace vctool
