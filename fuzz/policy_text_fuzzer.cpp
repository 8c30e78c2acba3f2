// Policy text becoming the directory list, the COTA filter and the
// lookups. The input's first six bytes choose the mode, the rest is the
// text: any bytes, NULs included, up to past the 4095-byte limit.
//  - byte 0: the source (system or vendor COTA file, environment, recovery
//    file); with bit 2 set, a recovery file lies beside a source that is
//    not it: the text then ends at its first 0xFF byte, and what follows is
//    the recovery file's content; bits 3 and 4: the data source type (the
//    source's own, 1, 0 or 2), which picks the COTA file that counts;
//  - byte 1: what the source's file is, what the recovery file beside it
//    is (a regular file, absent, a folder, a FIFO idle or holding the text
//    with its writer still there, a socket, a link to /dev/zero or to
//    nothing), and what "/data/custom_cota.bin" is (absent, a regular
//    file, a folder, a link to nothing);
//  - byte 2: ENV_CUST_POLICY_DIRS, the two COTA file paths,
//    RECOVERY_CUST_DIRS_PATH and CFG_SUFFIX: each its own value, null, ""
//    or another value;
//  - byte 3: DEFAULT_CFG_DIR_POLICY the same way, and
//    "ro.config.region_phone_feature" (unset, "true", "false", "True");
//  - byte 4: the name looked up ("cfg.xml", or up to 119 'n's, none at all
//    among them, which names each directory itself);
//  - byte 5: which of the policy's first eight directories below
//    "/data/fz/" (named without a dot) hold that name.
// Only a regular file gives text (a FIFO, device, folder or socket cannot
// be positioned or has no size); a COTA file or a variable that gives no
// text (an empty variable is set, yet gives none) leaves the choice to the
// next source, and a null default leaves no list at all. The list must be
// what a plain model of the rules gives, for both directory types; the
// COTA filter must keep exactly the COTA directories of it (the carrier
// ones only with the marker a regular file and the property not "true");
// get_one_cfg_file must give the highest directory whose {dir}/{name} of
// at most 127 characters exists, and get_cfg_files every such copy, lowest
// first.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cutils/properties.h>

#include "fuzz_device.h"
#include "veltocust.h"

namespace {

using vcfuzz::EntryKind;

enum Source { kCotaFile, kVendorCotaFile, kEnvironment, kRecoveryFile, kSourceCount };

constexpr const char* kCotaFilePath = "/data/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kVendorCotaFilePath = "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kRecoveryFilePath = "/tmp/cust_policy_dirs";
constexpr const char* kMarkerPath = "/data/custom_cota.bin";
constexpr const char* kRegionProperty = "ro.config.region_phone_feature";
constexpr const char* kFilesFolder = "/data/fz/";
constexpr const char* kDefaultPolicy =
    "/system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:/vt_odm:/vt_oem:/data/cust:/cust_spec:"
    "/data/cota";

// The kinds in the order a mode byte names them: 0 is a regular file.
constexpr EntryKind kKinds[] = {EntryKind::kRegular, EntryKind::kAbsent,         EntryKind::kFolder,
                                EntryKind::kFifo,    EntryKind::kFifoWithWriter, EntryKind::kSocket,
                                EntryKind::kDevZero, EntryKind::kDanglingLink};
constexpr EntryKind kMarkerKinds[] = {EntryKind::kAbsent, EntryKind::kRegular, EntryKind::kFolder,
                                      EntryKind::kDanglingLink};

// An exported text: its own value, null, empty, or another value.
struct Variable {
  std::optional<std::string> value;  // nullopt: null
  const char* Get() const { return value ? value->c_str() : nullptr; }
};

Variable Choose(int choice, const char* own, const char* other) {
  switch (choice & 3) {
    case 1: return {std::nullopt};
    case 2: return {std::string()};
    case 3: return {std::string(other)};
    default: return {std::string(own)};
  }
}

struct Mode {
  Source source;
  bool recoveryBeside;
  int dataSourceType;
  EntryKind sourceKind;
  EntryKind besideKind;
  EntryKind marker;
  Variable envName, cotaPath, vendorCotaPath, recoveryPath, suffix, defaultPolicy;
  std::string regionProperty;
  std::string name;
  uint8_t filesMask;
};

Mode ReadMode(vcfuzz::Input& input) {
  Mode mode;
  uint8_t first = input.Byte();
  mode.source = static_cast<Source>(first % kSourceCount);
  mode.recoveryBeside = mode.source != kRecoveryFile && (first & 4) != 0;
  const int types[] = {mode.source == kVendorCotaFile ? 1 : 0, 1, 0, 2};
  mode.dataSourceType = types[(first >> 3) & 3];
  uint8_t kinds = input.Byte();
  mode.sourceKind = kKinds[kinds & 7];
  mode.besideKind = kKinds[(kinds >> 3) & 7];
  mode.marker = kMarkerKinds[(kinds >> 6) & 3];
  uint8_t variables = input.Byte();
  mode.envName = Choose(variables, "CUST_POLICY_DIRS", "VELTOCUST_FUZZ_UNSET");
  mode.cotaPath = Choose(variables >> 2, kCotaFilePath, "/data/fz-absent.cfg");
  mode.vendorCotaPath = Choose(variables >> 2, kVendorCotaFilePath, "/data/fz-absent.cfg");
  mode.recoveryPath = Choose(variables >> 4, kRecoveryFilePath, "/tmp/fz-absent");
  mode.suffix = Choose(variables >> 6, "/etc", "/x");
  uint8_t more = input.Byte();
  mode.defaultPolicy = Choose(more, kDefaultPolicy, "/data/fz/a:/data/fz/b:");
  const char* regionValues[] = {"", "true", "false", "True"};
  mode.regionProperty = regionValues[(more >> 2) & 3];
  uint8_t name = input.Byte();
  mode.name = (name == 0) ? "cfg.xml" : std::string(name % 120, 'n');
  mode.filesMask = input.Byte();
  return mode;
}

// What a small policy file gives: nothing unless it is a regular file of 1
// to maxBytes - 1 bytes; else its text up to the first NUL.
std::string FileText(EntryKind kind, const std::string& content, size_t maxBytes) {
  if (kind != EntryKind::kRegular || content.empty() || content.size() >= maxBytes) return "";
  return vcfuzz::UpToNul(content);
}

struct Texts {
  std::string source;    // the text of the source
  std::string recovery;  // of the recovery file beside it
};

// The policy the library must take; nullopt when it has none.
std::optional<std::string> ExpectedPolicy(const Mode& mode, const Texts& texts) {
  const bool vendor = mode.dataSourceType == 1;
  const Variable& cotaPath = vendor ? mode.vendorCotaPath : mode.cotaPath;
  const bool cotaCounts = (mode.source == kCotaFile && !vendor && cotaPath.value == kCotaFilePath) ||
                          (mode.source == kVendorCotaFile && vendor && cotaPath.value == kVendorCotaFilePath);
  if (cotaCounts) {
    std::string cota = FileText(mode.sourceKind, texts.source, 4096);
    if (!cota.empty()) return cota;  // taken as it stands
  }
  std::string candidate;
  if (mode.source == kEnvironment && mode.envName.value == "CUST_POLICY_DIRS") {
    candidate = vcfuzz::UpToNul(texts.source);
  }
  const bool recoveryRead = mode.recoveryPath.value == kRecoveryFilePath;
  if (candidate.empty() && recoveryRead && mode.source == kRecoveryFile) {
    candidate = FileText(mode.sourceKind, texts.source, 512);
  }
  if (candidate.empty() && recoveryRead && mode.recoveryBeside) {
    candidate = FileText(mode.besideKind, texts.recovery, 512);
  }
  if (candidate.empty()) {
    if (!mode.defaultPolicy.value) return std::nullopt;
    candidate = *mode.defaultPolicy.value;
  }
  if (!candidate.empty() && candidate.back() == ':') candidate.pop_back();
  return candidate;
}

std::vector<std::string> ExpectedDirs(const std::string& policy, int type, const Variable& suffix) {
  std::vector<std::string> dirs;
  size_t start = 0;
  while (dirs.size() < CFG_DIR_MAX) {
    size_t colon = policy.find(':', start);
    dirs.push_back(policy.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (type == CUST_TYPE_MEDIA && suffix.value) {
    const std::string& cut = *suffix.value;
    for (std::string& dir : dirs) {
      size_t found = dir.find(cut);
      if (found != std::string::npos && found != 0 && found + cut.size() == dir.size()) dir.resize(found);
    }
  }
  return dirs;
}

// A list of exactly the wanted directories, filled from the first slot.
void CheckSlots(const CfgDirList* list, const std::vector<std::string>& want, const std::string& what) {
  for (size_t k = 0; k < CFG_DIR_MAX; ++k) {
    const char* dir = list->dirs[k];
    std::string slot = what + ": slot " + std::to_string(k);
    if (k >= want.size()) {
      if (dir != nullptr) vcfuzz::Broken(slot, dir, "null");
    } else if (dir == nullptr || want[k] != dir) {
      vcfuzz::Broken(slot, dir != nullptr ? dir : "null", want[k]);
    }
  }
}

void CheckList(const CfgDirList* list, const std::optional<std::vector<std::string>>& want, const char* what) {
  if (!want) {
    if (list != nullptr) vcfuzz::Broken(std::string(what) + ": no policy at all", "a list", "null");
    return;
  }
  if (list == nullptr) vcfuzz::Broken(std::string(what) + ": null list", "null", "a list");
  if (list->dirs[0] != list->policyText) vcfuzz::Broken(std::string(what) + ": dirs[0] is not policyText", "", "");
  CheckSlots(list, *want, what);
}

bool StartsWith(const std::string& dir, const char* prefix) { return dir.compare(0, std::strlen(prefix), prefix) == 0; }

bool IsCommonCota(const std::string& dir) {
  return StartsWith(dir, "/cust/ecota") || StartsWith(dir, "/cust/cotalite");
}

bool IsCarrierCota(const std::string& dir) {
  for (const char* prefix :
       {"/cust/cota/special_cust", "/cust/cota/cust", "/product_v/special_cust", "/odm/special_cust", "/odm/cust"}) {
    if (StartsWith(dir, prefix)) return true;
  }
  return false;
}

void CheckCotaFilter(const Mode& mode, const std::optional<std::vector<std::string>>& dirs) {
  CfgDirList* list = GetCfgDirListAfterCotaLiveUpdate();
  if (!dirs) {
    if (list != nullptr) vcfuzz::Broken("COTA filter: no policy at all", "a list", "null");
    return;
  }
  const bool carriersCount = mode.regionProperty != "true" && mode.marker == EntryKind::kRegular;
  std::vector<std::string> want;
  for (const std::string& dir : *dirs) {
    if (IsCommonCota(dir) || (carriersCount && IsCarrierCota(dir))) want.push_back(dir);
  }
  if (list == nullptr) vcfuzz::Broken("COTA filter: null list", "null", "a list");
  if (list->policyText != nullptr) vcfuzz::Broken("COTA filter: policyText set", list->policyText, "null");
  CheckSlots(list, want, "COTA filter");
  FreeCfgDirListAfterCotaLiveUpdate(list);
}

// The policy's directories below kFilesFolder, named without a dot and
// shorter than a lookup's path, that the mask picks, get the name (a folder itself when the name is empty).
void MakeLookedUpFiles(const Mode& mode, const std::optional<std::vector<std::string>>& dirs) {
  vcfuzz::RemoveTree("/data/fz");
  if (!dirs) return;
  int eligible = 0;
  for (const std::string& dir : *dirs) {
    // No lookup composes a longer path, and no folder name may pass 255 bytes.
    if (!StartsWith(dir, kFilesFolder) || dir.size() >= CFG_PATH_MAX ||
        dir.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_/-", 1) != std::string::npos) {
      continue;
    }
    if (eligible >= 8) break;
    if ((mode.filesMask >> eligible++ & 1) == 0) continue;
    vcfuzz::MakeFolders(dir);
    if (!mode.name.empty()) vcfuzz::WriteFile(dir + "/" + mode.name, "x");
  }
}

// The candidates {dir}/{name} of at most 127 characters that exist, lowest
// slot first.
std::vector<std::string> ExistingCopies(const std::vector<std::string>& dirs, const std::string& name) {
  std::vector<std::string> copies;
  for (const std::string& dir : dirs) {
    std::string candidate = dir + "/" + name;
    if (candidate.size() <= CFG_PATH_MAX - 1 && access(candidate.c_str(), F_OK) == 0) copies.push_back(candidate);
  }
  return copies;
}

void CheckLookups(const Mode& mode, const std::optional<std::string>& policy, int type) {
  const std::string what = type == CUST_TYPE_MEDIA ? " (media)" : " (config)";
  std::optional<std::vector<std::string>> dirs;
  if (policy) dirs = ExpectedDirs(*policy, type, mode.suffix);
  const std::vector<std::string> copies = dirs ? ExistingCopies(*dirs, mode.name) : std::vector<std::string>();

  char buf[CFG_PATH_MAX];
  std::memset(buf, 'z', sizeof(buf));
  const char* one = get_one_cfg_file(mode.name.c_str(), type, buf);
  const std::string wantOne = copies.empty() ? "" : copies.back();
  if (buf[0] != '\0' && std::memchr(buf, '\0', sizeof(buf)) == nullptr) {
    vcfuzz::Broken("get_one_cfg_file: unterminated", "", "");
  }
  if ((one == nullptr) != copies.empty() || std::string(buf[0] == 'z' ? "z" : buf) != wantOne) {
    vcfuzz::Broken("get_one_cfg_file(\"" + mode.name + "\")" + what, one != nullptr ? buf : "null", wantOne);
  }

  CfgFileList* files = get_cfg_files(mode.name.c_str(), type);
  if (!dirs) {
    if (files != nullptr) vcfuzz::Broken("get_cfg_files: no policy at all" + what, "a list", "null");
    return;
  }
  if (files == nullptr) vcfuzz::Broken("get_cfg_files: null" + what, "null", "a list");
  for (size_t k = 0; k < CFG_DIR_MAX; ++k) {
    const char* path = files->paths[k];
    const std::string slot = "get_cfg_files(\"" + mode.name + "\") slot " + std::to_string(k) + what;
    if (k >= copies.size()) {
      if (path != nullptr) vcfuzz::Broken(slot, path, "null");
    } else if (path == nullptr || copies[k] != path) {
      vcfuzz::Broken(slot, path != nullptr ? path : "null", copies[k]);
    }
  }
  FreeCfgFileList(files);
}

// Makes the files and the environment of the mode; returns what each file
// gives.
Texts MakeSources(const Mode& mode, const Texts& texts) {
  vcfuzz::CloseWriters();
  for (const char* path : {kCotaFilePath, kVendorCotaFilePath, kRecoveryFilePath}) vcfuzz::RemoveTree(path);
  unsetenv("CUST_POLICY_DIRS");
  Texts given;
  switch (mode.source) {
    case kCotaFile: given.source = vcfuzz::MakeEntry(kCotaFilePath, mode.sourceKind, texts.source); break;
    case kVendorCotaFile: given.source = vcfuzz::MakeEntry(kVendorCotaFilePath, mode.sourceKind, texts.source); break;
    case kEnvironment:
      given.source = vcfuzz::UpToNul(texts.source);
      setenv("CUST_POLICY_DIRS", given.source.c_str(), 1);
      break;
    case kRecoveryFile: given.source = vcfuzz::MakeEntry(kRecoveryFilePath, mode.sourceKind, texts.source); break;
    case kSourceCount: break;
  }
  if (mode.recoveryBeside) given.recovery = vcfuzz::MakeEntry(kRecoveryFilePath, mode.besideKind, texts.recovery);
  vcfuzz::MakeEntry(kMarkerPath, mode.marker, "");
  property_set(kRegionProperty, mode.regionProperty.c_str());
  KyCustSetDataSourceType(mode.dataSourceType);
  return given;
}

// Points the exported variables at the mode's values for its lifetime.
class PointedVariables {
 public:
  explicit PointedVariables(const Mode& mode)
      : env_(ENV_CUST_POLICY_DIRS),
        cota_(COTA_LIVE_UPDATE_CUST_DIRS_PATH),
        vendorCota_(COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH),
        recovery_(RECOVERY_CUST_DIRS_PATH),
        suffix_(CFG_SUFFIX),
        default_(DEFAULT_CFG_DIR_POLICY) {
    ENV_CUST_POLICY_DIRS = mode.envName.Get();
    COTA_LIVE_UPDATE_CUST_DIRS_PATH = mode.cotaPath.Get();
    COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH = mode.vendorCotaPath.Get();
    RECOVERY_CUST_DIRS_PATH = mode.recoveryPath.Get();
    CFG_SUFFIX = mode.suffix.Get();
    DEFAULT_CFG_DIR_POLICY = mode.defaultPolicy.Get();
  }
  ~PointedVariables() {
    ENV_CUST_POLICY_DIRS = env_;
    COTA_LIVE_UPDATE_CUST_DIRS_PATH = cota_;
    COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH = vendorCota_;
    RECOVERY_CUST_DIRS_PATH = recovery_;
    CFG_SUFFIX = suffix_;
    DEFAULT_CFG_DIR_POLICY = default_;
  }
  PointedVariables(const PointedVariables&) = delete;
  PointedVariables& operator=(const PointedVariables&) = delete;

 private:
  const char* env_;
  const char* cota_;
  const char* vendorCota_;
  const char* recovery_;
  const char* suffix_;
  const char* default_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vcfuzz::Input input(data, size);
  const Mode mode = ReadMode(input);
  Texts texts;
  texts.source = input.Rest();
  if (mode.recoveryBeside) {
    size_t end = texts.source.find('\xff');
    if (end != std::string::npos) texts.recovery = texts.source.substr(end + 1);
    texts.source = texts.source.substr(0, end);
  }
  const Texts given = MakeSources(mode, texts);
  const std::optional<std::string> policy = ExpectedPolicy(mode, given);
  std::optional<std::vector<std::string>> configDirs;
  if (policy) configDirs = ExpectedDirs(*policy, CUST_TYPE_CONFIG, mode.suffix);
  MakeLookedUpFiles(mode, configDirs);

  {
    PointedVariables pointed(mode);
    for (int type : {CUST_TYPE_CONFIG, CUST_TYPE_MEDIA}) {
      CfgDirList* list = get_cfg_dir_list_type(type);
      std::optional<std::vector<std::string>> want;
      if (policy) want = ExpectedDirs(*policy, type, mode.suffix);
      CheckList(list, want, type == CUST_TYPE_MEDIA ? "media" : "config");
      free_cfg_dir_list(list);
    }
    CheckCotaFilter(mode, configDirs);
    for (int type : {CUST_TYPE_CONFIG, CUST_TYPE_MEDIA}) CheckLookups(mode, policy, type);
  }
  vcfuzz::CloseWriters();
  KyCustSetDataSourceType(0);
  return 0;
}
