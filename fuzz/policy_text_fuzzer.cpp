// Policy text becoming the directory list. The first byte picks the source
// (system or vendor COTA file, environment, recovery file), the rest is the
// text: any bytes, NULs included, up to past the 4095-byte limit. With the
// first byte's next bit set, a recovery file lies beside a source that is
// not it: the text then ends at its first 0xFF byte, and what follows is the
// recovery file's content; so a COTA file or a variable that gives no text
// (an empty variable is set, yet gives none) leaves the choice to it. The
// list must be what a plain model of the rules gives, for both directory
// types, and the COTA filter must keep exactly the COTA directories of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "veltocust.h"

namespace {

enum Source { kCotaFile, kVendorCotaFile, kEnvironment, kRecoveryFile, kSourceCount };

constexpr const char* kCotaFilePath = "/data/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kVendorCotaFilePath = "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kRecoveryFilePath = "/tmp/cust_policy_dirs";
constexpr const char* kDefaultPolicy =
    "/system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:/vt_odm:/vt_oem:/data/cust:/cust_spec:"
    "/data/cota";

// What a small policy file gives: nothing when empty or too large, else
// its text up to the first NUL.
std::string FileText(const std::string& content, size_t maxBytes) {
  if (content.empty() || content.size() >= maxBytes) return "";
  return vcfuzz::UpToNul(content);
}

// recoveryBeside: the content of a recovery file beside the source, or null.
std::string ExpectedPolicy(Source source, const std::string& text, const std::string* recoveryBeside) {
  if (source == kCotaFile || source == kVendorCotaFile) {
    std::string cota = FileText(text, 4096);
    if (!cota.empty()) return cota;  // taken as it stands
  }
  std::string candidate;
  if (source == kEnvironment) candidate = vcfuzz::UpToNul(text);
  if (candidate.empty() && source == kRecoveryFile) candidate = FileText(text, 512);
  if (candidate.empty() && recoveryBeside != nullptr) candidate = FileText(*recoveryBeside, 512);
  if (candidate.empty()) candidate = kDefaultPolicy;
  if (candidate.back() == ':') candidate.pop_back();
  return candidate;
}

std::vector<std::string> ExpectedDirs(const std::string& policy, int type) {
  std::vector<std::string> dirs;
  size_t start = 0;
  while (dirs.size() < CFG_DIR_MAX) {
    size_t colon = policy.find(':', start);
    dirs.push_back(policy.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (type == CUST_TYPE_MEDIA) {
    for (std::string& dir : dirs) {
      size_t found = dir.find("/etc");
      if (found != std::string::npos && found != 0 && found + 4 == dir.size()) dir.resize(found);
    }
  }
  return dirs;
}

void CheckList(const CfgDirList* list, const std::vector<std::string>& want, const char* what) {
  if (list == nullptr) vcfuzz::Broken(std::string(what) + ": null list", "null", "a list");
  if (list->dirs[0] != list->policyText) vcfuzz::Broken(std::string(what) + ": dirs[0] is not policyText", "", "");
  for (size_t k = 0; k < CFG_DIR_MAX; ++k) {
    const char* dir = list->dirs[k];
    std::string slot = std::string(what) + ": slot " + std::to_string(k);
    if (k >= want.size()) {
      if (dir != nullptr) vcfuzz::Broken(slot, dir, "null");
    } else if (dir == nullptr || want[k] != dir) {
      vcfuzz::Broken(slot, dir != nullptr ? dir : "null", want[k]);
    }
  }
}

bool StartsWith(const std::string& dir, const char* prefix) { return dir.compare(0, std::strlen(prefix), prefix) == 0; }

// No marker file exists in the fuzzing root, so only the common COTA
// directories count.
void CheckCotaFilter(const std::vector<std::string>& dirs) {
  std::vector<std::string> want;
  for (const std::string& dir : dirs) {
    if (StartsWith(dir, "/cust/ecota") || StartsWith(dir, "/cust/cotalite")) want.push_back(dir);
  }
  CfgDirList* list = GetCfgDirListAfterCotaLiveUpdate();
  if (list == nullptr) vcfuzz::Broken("COTA filter: null list", "null", "a list");
  if (list->policyText != nullptr) vcfuzz::Broken("COTA filter: policyText set", list->policyText, "null");
  for (size_t k = 0; k < CFG_DIR_MAX; ++k) {
    const char* dir = list->dirs[k];
    std::string slot = "COTA filter: slot " + std::to_string(k);
    if (k >= want.size()) {
      if (dir != nullptr) vcfuzz::Broken(slot, dir, "null");
    } else if (dir == nullptr || want[k] != dir) {
      vcfuzz::Broken(slot, dir != nullptr ? dir : "null", want[k]);
    }
  }
  FreeCfgDirListAfterCotaLiveUpdate(list);
}

// Nothing of this name exists anywhere, whatever directories the text names.
void CheckLookupsFindNothing() {
  constexpr const char* kNowhere = "veltocust-fuzz-nowhere";
  char buf[CFG_PATH_MAX];
  std::memset(buf, 'z', sizeof(buf));
  if (get_one_cfg_file(kNowhere, CUST_TYPE_CONFIG, buf) != nullptr || buf[0] != '\0') {
    vcfuzz::Broken("get_one_cfg_file", buf, "");
  }
  CfgFileList* files = get_cfg_files(kNowhere, CUST_TYPE_MEDIA);
  if (files == nullptr) vcfuzz::Broken("get_cfg_files: null", "null", "a list");
  for (const char* path : files->paths) {
    if (path != nullptr) vcfuzz::Broken("get_cfg_files", path, "no copies");
  }
  FreeCfgFileList(files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Source source = static_cast<Source>(data[0] % kSourceCount);
  bool withRecoveryBeside = source != kRecoveryFile && (data[0] / kSourceCount) % 2 == 1;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string recovery;
  if (withRecoveryBeside) {
    size_t end = text.find('\xff');
    if (end != std::string::npos) recovery = text.substr(end + 1);
    text = text.substr(0, end);
  }

  vcfuzz::RemoveFile(kCotaFilePath);
  vcfuzz::RemoveFile(kVendorCotaFilePath);
  vcfuzz::RemoveFile(kRecoveryFilePath);
  unsetenv("CUST_POLICY_DIRS");
  KyCustSetDataSourceType(source == kVendorCotaFile ? 1 : 0);
  switch (source) {
    case kCotaFile: vcfuzz::WriteFile(kCotaFilePath, text); break;
    case kVendorCotaFile: vcfuzz::WriteFile(kVendorCotaFilePath, text); break;
    case kEnvironment: setenv("CUST_POLICY_DIRS", vcfuzz::UpToNul(text).c_str(), 1); break;
    case kRecoveryFile: vcfuzz::WriteFile(kRecoveryFilePath, text); break;
    case kSourceCount: break;
  }
  if (withRecoveryBeside) vcfuzz::WriteFile(kRecoveryFilePath, recovery);

  const std::string policy = ExpectedPolicy(source, text, withRecoveryBeside ? &recovery : nullptr);
  for (int type : {CUST_TYPE_CONFIG, CUST_TYPE_MEDIA}) {
    CfgDirList* list = get_cfg_dir_list_type(type);
    CheckList(list, ExpectedDirs(policy, type), type == CUST_TYPE_MEDIA ? "media" : "config");
    free_cfg_dir_list(list);
  }
  CheckCotaFilter(ExpectedDirs(policy, CUST_TYPE_CONFIG));
  CheckLookupsFindNothing();
  return 0;
}
