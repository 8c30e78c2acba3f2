// Downloadable files: the folders that hold a version.txt below the COTA
// parameter directory or a policy directory, and how the library chose
// among their copies. The library decides and folds: each folder's copies
// are compared by get_download_cfg_file (and vendor_get_download_cfg_file
// for the folders of the vendor parameter directory) with its log lines
// read; the folded numbers are those its "compare version" lines give.
#ifndef VELTOCUST_TOOL_LAYERS_DOWNLOADS_H
#define VELTOCUST_TOOL_LAYERS_DOWNLOADS_H

#include <optional>
#include <string>
#include <vector>

#include "layers/walk.h"

namespace vctool {

struct VersionCopy {
  int slot;             // -1 for the COTA parameter directory
  std::string dir;      // the candidate directory
  std::string path;     // dir + "/" + RELPATH (the folder, for a downloadable folder)
  std::string versionFile;       // dir + "/" + VERDIR + "/version.txt"
  bool exists = true;   // the library's test of path; false for the candidates it did not find
  bool skipped = false; // the vendor variant passes over this directory (a data directory outside /data/vendor)
  std::string version;           // as the library read it; empty when it read none
  std::string versionProblem;    // why it read none: "version.txt is missing", ...; empty otherwise
  bool read = false;             // the library was asked for this copy's version
  std::optional<long long> folded;  // the number the library folded it to, when it compared it
  bool foldFailed = false;       // the library logged that it could not fold it
};

struct Comparison {
  size_t candidate;  // index into copies (or candidates): the newer candidate (version1)
  size_t current;    // the current choice (version2)
  long long candidateNumber;
  long long currentNumber;
  bool replaced;     // the candidate became the choice
};

struct DownloadFolder {
  std::string folder;   // relative: "apn"
  bool vendor = false;  // vendor_get_download_cfg_file's view
  std::vector<VersionCopy> copies;  // those that exist, in the library's candidate order
  std::vector<Comparison> comparisons;  // in the order the library made them
  std::string chosen;   // the library's answer
  bool consistent = false;  // its lines matched the copies found (otherwise comparisons is empty)
};

// Every downloadable folder of the index and the parameter directories;
// the vendor variant's view too where the vendor parameter directory holds
// the folder.
std::vector<DownloadFolder> AnalyzeDownloads(const LayerIndex& index);

// A downloadable folder and the variants that look it up: the system
// variant (get_download_cfg_file) always, the vendor one
// (vendor_get_download_cfg_file) where the vendor parameter directory
// holds the folder.
struct DownloadableFolder {
  std::string folder;
  bool vendor = false;
};
// Those of the index and the parameter directories, sorted.
std::vector<DownloadableFolder> FindDownloadableFolders(const LayerIndex& index);

// One download lookup told fully: get_download_cfg_file(verDir, relPath),
// or the vendor variant, with its log lines read.
struct DownloadExplanation {
  std::string verDir;
  std::string relPath;
  bool vendor = false;
  std::vector<VersionCopy> candidates;  // every one, in the library's order: the parameter directory, then each slot
  std::vector<Comparison> comparisons;  // indices into candidates, in the order the library made them
  int first = -1;          // the first candidate that exists: it becomes the choice without a comparison
  std::string chosenPath;  // the library's answer
  std::string chosenVersion;
  bool chosenExists = false;
  bool consistent = false;  // its lines matched the candidates found (otherwise comparisons is empty)
};
// slots: the library's configuration list. Throws LibraryFailure.
DownloadExplanation ExplainDownload(const std::string& verDir, const std::string& relPath, bool vendor,
                                    const std::vector<Slot>& slots);

}  // namespace vctool

#endif
