// The choice of the newest copy of a downloadable file. The input builds a
// layer tree: for each of nine folders (the two COTA parameter folders,
// folders of the system, vendor and customisation layers, and data folders
// inside and outside /data/vendor, /database and /data/vendorx among them),
// whether the candidate f.cfg is there, whether its ver/version.txt is, and
// the version it declares, from a pool rich in ties and near-equal folds
// ("1.0.1" and "1000.1" fold alike) or any text. Then a policy of 1 to 8
// slots over those folders (repeats allowed), the data source type,
// DATA_PATH and DATA_VENDOR_PATH (their own value, swapped, null, empty or
// a shorter prefix), the variant: get_download_cfg_file or
// vendor_get_download_cfg_file, and whether COTA_PAR_PATH and
// COTA_PAR_VENDOR_PATH are null. The candidates are the baseline (the vendor
// parameter folder for the vendor variant or the data source type 1, else
// the system one), then the policy's folders in slot order, less, for the
// vendor variant, those that start with DATA_PATH and not with
// DATA_VENDOR_PATH. The answer must be:
//  - a copy that exists when any candidate does, else an empty record;
//  - one whose folded version is at least every other candidate's;
//  - of the candidates with that version, the first in that order.
// Each candidate is described and each version folded as the library does
// it (the version_file and digit_version targets check those).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download/download_internal.h"
#include "fuzz_device.h"
#include "veltocust.h"

namespace {

constexpr const char* kFolders[] = {"/data/cota/para", "/data/vendor/cota/para", "/system/dl", "/vendor/etc/dl",
                                    "/data/dl",        "/data/vendor/dl",        "/database/dl", "/data/vendorx/dl",
                                    "/cust/dl"};
constexpr size_t kFolderCount = sizeof(kFolders) / sizeof(kFolders[0]);
constexpr const char* kTops[] = {"/data/cota", "/data/vendor", "/system/dl", "/vendor/etc", "/data/dl",
                                 "/database", "/data/vendorx", "/cust/dl"};

constexpr const char* kVersions[] = {
    "1",       "1.0",    "1.0.0", "1000",  "1.0.1", "1000.1",        "1000001", "1.2.3",
    "1.2.3.4.5.6.7", "",  "abc",   "-1",    "2",     "0",             "007",     "1.1000",
    "2.0",     "2000",   "9223372036854775807", "99999999999999999999", "1.-3", ".5", "5", "0.5",
    "1..2",    "1002",   " 1002", "1.2.3.4.5.6", "1002003004005006", "-1.2", "-1002", "3.1",
    "3",       "4",      "9"};
constexpr size_t kVersionCount = sizeof(kVersions) / sizeof(kVersions[0]);

constexpr const char* kVerDir = "ver";
constexpr const char* kRelPath = "f.cfg";

// A version from the pool, or printable text from the input.
std::string ReadVersion(vcfuzz::Input& input) {
  uint8_t choice = input.Byte();
  if (choice < 224) return kVersions[choice % kVersionCount];
  std::string text;
  for (char c : input.Until('\xff')) {
    if (c >= ' ' && c <= '~') text.push_back(c);
  }
  return text;
}

void MakeTree(vcfuzz::Input& input) {
  for (const char* top : kTops) vcfuzz::RemoveTree(top);
  for (const char* folder : kFolders) {
    uint8_t present = input.Byte();
    const std::string version = ReadVersion(input);
    vcfuzz::MakeFolders(folder);
    if ((present & 1) != 0) vcfuzz::WriteFile(std::string(folder) + "/" + kRelPath, "x");
    if ((present & 2) != 0) {
      vcfuzz::WriteFile(std::string(folder) + "/" + kVerDir + "/version.txt", "version=" + version + "\n");
    }
  }
}

struct Prefix {
  bool isNull;
  std::string text;
};

Prefix ReadPrefix(vcfuzz::Input& input, const char* own, const char* other) {
  switch (input.Byte() % 5) {
    case 1: return {true, ""};
    case 2: return {false, ""};
    case 3: return {false, other};
    case 4: return {false, "/data/v"};
    default: return {false, own};
  }
}

bool StartsWith(const std::string& text, const Prefix& prefix) {
  return !prefix.isNull && text.compare(0, prefix.text.size(), prefix.text) == 0;
}

struct Described {
  std::string dir;
  _cota_file_info info;
  long long folded;
};

struct Baselines {
  bool systemNull;  // COTA_PAR_PATH
  bool vendorNull;  // COTA_PAR_VENDOR_PATH
};

std::vector<Described> Candidates(const std::vector<std::string>& policy, bool vendorVariant, int dataSourceType,
                                  const Prefix& dataPath, const Prefix& dataVendorPath, const Baselines& baselines) {
  std::vector<std::string> dirs;
  // A baseline pointed at null is a candidate that is not there.
  const bool vendorBaseline = vendorVariant || dataSourceType == 1;
  if (!(vendorBaseline ? baselines.vendorNull : baselines.systemNull)) {
    dirs.push_back(vendorBaseline ? "/data/vendor/cota/para" : "/data/cota/para");
  }
  for (const std::string& dir : policy) {
    if (vendorVariant && StartsWith(dir, dataPath) && !StartsWith(dir, dataVendorPath)) continue;
    dirs.push_back(dir);
  }
  std::vector<Described> described;
  for (const std::string& dir : dirs) {
    Described one{dir, {}, 0};
    veltocust::GetFileInfo(dir.c_str(), kVerDir, kRelPath, &one.info);
    one.folded = veltocust::GetDigitVersion(one.info.version);
    described.push_back(one);
  }
  return described;
}

std::string Told(const std::vector<Described>& candidates) {
  std::string told;
  for (const Described& one : candidates) {
    told += " " + one.dir + (one.info.exists != 0 ? "[" + std::string(one.info.version) + "]" : "(absent)");
  }
  return told;
}

void CheckChoice(const _cota_file_info* chosen, const std::vector<Described>& candidates, const char* variant) {
  const Described* want = nullptr;
  for (const Described& one : candidates) {
    if (one.info.exists == 0) continue;
    if (want == nullptr || one.folded > want->folded) want = &one;
  }
  const std::string what = std::string(variant) + " over" + Told(candidates);
  if (chosen == nullptr) vcfuzz::Broken(what + ": null", "null", "a record");
  if (want == nullptr) {
    if (chosen->exists != 0 || chosen->path[0] != '\0' || chosen->version[0] != '\0') {
      vcfuzz::Broken(what + ": no candidate exists", chosen->path, "an empty record");
    }
    return;
  }
  if (chosen->exists != 1) vcfuzz::Broken(what + ": a candidate exists", "exists 0", want->info.path);
  if (std::strcmp(chosen->path, want->info.path) != 0) vcfuzz::Broken(what, chosen->path, want->info.path);
  if (std::strcmp(chosen->version, want->info.version) != 0) {
    vcfuzz::Broken(what + ": version", chosen->version, want->info.version);
  }
  for (const Described& one : candidates) {
    if (one.info.exists != 0 && veltocust::GetDigitVersion(chosen->version) < one.folded) {
      vcfuzz::Broken(what + ": an older copy", chosen->path, one.info.path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  MakeTree(input);
  std::vector<std::string> policy;
  const size_t slots = input.InRange(1, 8);
  std::string policyText;
  for (size_t k = 0; k < slots; ++k) {
    policy.push_back(kFolders[input.Byte() % kFolderCount]);
    policyText += (k == 0 ? "" : ":") + policy.back();
  }
  setenv("CUST_POLICY_DIRS", policyText.c_str(), 1);
  const int dataSourceType = static_cast<int>(input.Byte() % 3);
  const Prefix dataPath = ReadPrefix(input, "/data", "/data/vendor");
  const Prefix dataVendorPath = ReadPrefix(input, "/data/vendor", "/data");
  const bool vendorVariant = input.Bit();
  const uint8_t nulls = input.Byte();
  const Baselines baselines{(nulls & 1) != 0, (nulls & 2) != 0};

  KyCustSetDataSourceType(dataSourceType);
  const char* ownDataPath = DATA_PATH;
  const char* ownDataVendorPath = DATA_VENDOR_PATH;
  const char* ownParPath = COTA_PAR_PATH;
  const char* ownParVendorPath = COTA_PAR_VENDOR_PATH;
  DATA_PATH = dataPath.isNull ? nullptr : dataPath.text.c_str();
  DATA_VENDOR_PATH = dataVendorPath.isNull ? nullptr : dataVendorPath.text.c_str();
  if (baselines.systemNull) COTA_PAR_PATH = nullptr;
  if (baselines.vendorNull) COTA_PAR_VENDOR_PATH = nullptr;
  _cota_file_info* chosen =
      vendorVariant ? vendor_get_download_cfg_file(kVerDir, kRelPath) : get_download_cfg_file(kVerDir, kRelPath);
  DATA_PATH = ownDataPath;
  DATA_VENDOR_PATH = ownDataVendorPath;
  COTA_PAR_PATH = ownParPath;
  COTA_PAR_VENDOR_PATH = ownParVendorPath;

  CheckChoice(chosen, Candidates(policy, vendorVariant, dataSourceType, dataPath, dataVendorPath, baselines),
              vendorVariant ? "vendor_get_download_cfg_file" : "get_download_cfg_file");
  std::free(chosen);
  KyCustSetDataSourceType(0);
  unsetenv("CUST_POLICY_DIRS");
  return 0;
}
