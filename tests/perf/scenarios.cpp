#include "scenarios.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <android/log.h>

#include "device.h"
#include "veltocust.h"

namespace vcperf {

const char* const kDefaultDirs[10] = {"/system/morvi", "/system/global", "/vendor/etc", "/odm/etc",
                                      "/product/etc",  "/vt_odm",        "/vt_oem",     "/data/cust",
                                      "/cust_spec",    "/data/cota"};

namespace {

// Keeps results alive past the optimiser without costing a system call.
const void* volatile gSink;

// Every file a scenario lays, so that the next one starts from nothing.
std::vector<std::string>& LaidFiles() {
  static std::vector<std::string> files;
  return files;
}

void Lay(const std::string& path, const std::string& content) {
  vctest::WriteDeviceFile(path, content);
  LaidFiles().push_back(path);
}

// The candidate paths of the floors, composed once outside the timed calls:
// a floor is the system calls alone.
struct Candidates {
  std::vector<std::string> paths;  // in policy order, lowest priority first
};
Candidates gCandidates;
std::vector<std::string> gVersionFiles;  // the download floor's version files
std::string gThirtyTwoDirs;

void ComposeCandidates(const std::vector<std::string>& dirs, const char* suffix) {
  gCandidates.paths.clear();
  for (const std::string& dir : dirs) gCandidates.paths.push_back(dir + "/" + suffix);
}

std::vector<std::string> DefaultDirs() { return {std::begin(kDefaultDirs), std::end(kDefaultDirs)}; }

std::vector<std::string> NumberedDirs(int count) {
  std::vector<std::string> dirs;
  for (int k = 0; k < count; ++k) dirs.push_back("/data/d" + std::to_string(k));
  return dirs;
}

std::string JoinPolicy(const std::vector<std::string>& dirs) {
  std::string policy;
  for (const std::string& dir : dirs) policy += (policy.empty() ? "" : ":") + dir;
  return policy;
}

// What reading a policy file that is not there costs: one failing open.
void OpenPolicyFile(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

// What reading a small policy file costs when it is there.
void ReadPolicyFile(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char text[4096];
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  if (size > 0 && size < static_cast<off_t>(sizeof(text))) gSink = reinterpret_cast<const void*>(read(fd, text, size));
  close(fd);
}

void FloorPolicyDefault() {
  OpenPolicyFile(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  gSink = std::getenv(ENV_CUST_POLICY_DIRS);
  OpenPolicyFile(RECOVERY_CUST_DIRS_PATH);
}

void FloorPolicyFromEnv() {
  OpenPolicyFile(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  gSink = std::getenv(ENV_CUST_POLICY_DIRS);
}

void FloorFirstFromTop() {
  for (size_t k = gCandidates.paths.size(); k-- > 0;) {
    if (access(gCandidates.paths[k].c_str(), F_OK) == 0) return;
  }
}

void FloorEveryCandidate() {
  for (const std::string& path : gCandidates.paths) gSink = reinterpret_cast<const void*>(access(path.c_str(), F_OK));
}

// What the default policy must cost besides its system calls: the list
// block and the scratch, each allocated and cleared, the scratch freed, the
// recovery buffer cleared, the policy copied, and the six lines logged with
// their arguments. Returns the list block with the copy in it, for the
// caller to free both after its own work.
struct MandatedList {
  void* block;
  char* policy;
};

// A clear that the compiler may not drop, though the block is freed unread.
void Clear(void* block, size_t size) {
  std::memset(block, 0, size);
  __asm__ volatile("" : : "r"(block) : "memory");
}

MandatedList MandatedPolicyDefault() {
  constexpr size_t kBlock = 33 * sizeof(char*);
  void* block = std::malloc(kBlock);
  Clear(block, kBlock);
  char* scratch = static_cast<char*>(std::malloc(4096));
  Clear(scratch, 4096);
  __android_log_print(ANDROID_LOG_INFO, nullptr, "KyCustType is %d", 0);
  OpenPolicyFile(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "open file error");
  __android_log_print(ANDROID_LOG_INFO, nullptr, "no cota live update cust policy found");
  std::free(scratch);
  gSink = std::getenv(ENV_CUST_POLICY_DIRS);
  char recovery[512];
  Clear(recovery, sizeof(recovery));
  OpenPolicyFile(RECOVERY_CUST_DIRS_PATH);
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "open file error");
  __android_log_print(ANDROID_LOG_INFO, nullptr, "%s: custPolicyDirs: %s", "GetCfgDirRealPolicyValue", recovery);
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "env %s not set, use default: %s", ENV_CUST_POLICY_DIRS,
                      DEFAULT_CFG_DIR_POLICY);
  return {block, strdup(DEFAULT_CFG_DIR_POLICY)};
}

void FreeMandated(const MandatedList& list) {
  std::free(list.policy);
  std::free(list.block);
}

// ---- get_one_cfg_file, default policy, copies in /vendor/etc and /data/cota

void SetUpTwoCopies() {
  ResetDevice();
  Lay(std::string("/vendor/etc/") + kLookupSuffix, "vendor");
  Lay(std::string("/data/cota/") + kLookupSuffix, "cota");
  ComposeCandidates(DefaultDirs(), kLookupSuffix);
}

void LibraryOne() {
  char buf[CFG_PATH_MAX];
  gSink = get_one_cfg_file(kLookupSuffix, CUST_TYPE_CONFIG, buf);
}

void FloorOne() {
  FloorPolicyDefault();
  FloorFirstFromTop();
}

void MandatedOne() {
  MandatedList list = MandatedPolicyDefault();
  FloorFirstFromTop();
  FreeMandated(list);
}

// ---- get_cfg_files, the same state

void LibraryAll() {
  CfgFileList* files = get_cfg_files(kLookupSuffix, CUST_TYPE_CONFIG);
  gSink = files;
  FreeCfgFileList(files);
}

void FloorAll() {
  FloorPolicyDefault();
  FloorEveryCandidate();
}

// ---- get_cfg_dir_list, default policy

void SetUpNothing() { ResetDevice(); }

void LibraryDirs() {
  CfgDirList* list = get_cfg_dir_list();
  gSink = list;
  free_cfg_dir_list(list);
}

void FloorDirs() { FloorPolicyDefault(); }

void MandatedDirs() { FreeMandated(MandatedPolicyDefault()); }

// ---- get_one_cfg_file over a policy from CUST_POLICY_DIRS, the file nowhere,
// so every directory is tested: with 1 and with 32 directories.

void SetUpEnvPolicy(int dirCount) {
  ResetDevice();
  std::vector<std::string> dirs = NumberedDirs(dirCount);
  for (const std::string& dir : dirs) vctest::MakeDeviceDir(dir);
  gThirtyTwoDirs = JoinPolicy(dirs);
  setenv("CUST_POLICY_DIRS", gThirtyTwoDirs.c_str(), 1);
  ComposeCandidates(dirs, kLookupSuffix);
}
void SetUpEnvOne() { SetUpEnvPolicy(1); }
void SetUpEnvThirtyTwo() { SetUpEnvPolicy(CFG_DIR_MAX); }

void FloorEnvLookup() {
  FloorPolicyFromEnv();
  FloorFirstFromTop();
}

// ---- get_one_cfg_file with the default policy text in the COTA policy file

void SetUpCotaPolicy() {
  ResetDevice();
  Lay(COTA_LIVE_UPDATE_CUST_DIRS_PATH, DEFAULT_CFG_DIR_POLICY);
  Lay(std::string("/vendor/etc/") + kLookupSuffix, "vendor");
  Lay(std::string("/data/cota/") + kLookupSuffix, "cota");
  ComposeCandidates(DefaultDirs(), kLookupSuffix);
}

void FloorCotaLookup() {
  ReadPolicyFile(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  FloorFirstFromTop();
}

// ---- get_one_cfg_file with the policy in the recovery file

void SetUpRecoveryPolicy() {
  ResetDevice();
  Lay(RECOVERY_CUST_DIRS_PATH, DEFAULT_CFG_DIR_POLICY);
  Lay(std::string("/vendor/etc/") + kLookupSuffix, "vendor");
  Lay(std::string("/data/cota/") + kLookupSuffix, "cota");
  ComposeCandidates(DefaultDirs(), kLookupSuffix);
}

void FloorRecoveryLookup() {
  OpenPolicyFile(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  gSink = std::getenv(ENV_CUST_POLICY_DIRS);
  ReadPolicyFile(RECOVERY_CUST_DIRS_PATH);
  FloorFirstFromTop();
}

// ---- get_download_cfg_file: three candidates, each with its version file

void SetUpDownload() {
  ResetDevice();
  struct Copy {
    const char* dir;
    const char* version;
  };
  const Copy copies[] = {{"/data/cota/para", "1.0.0"}, {"/vendor/etc", "1.0.2"}, {"/data/cota", "1.0.1"}};
  gVersionFiles.clear();
  for (const Copy& copy : copies) {
    Lay(std::string(copy.dir) + "/" + kDownloadRelPath, "x");
    std::string versionFile = std::string(copy.dir) + "/" + kDownloadVerDir + "/version.txt";
    Lay(versionFile, std::string("version=") + copy.version + "\n");
    gVersionFiles.push_back(versionFile);
  }
  std::vector<std::string> dirs = {"/data/cota/para"};
  for (const std::string& dir : DefaultDirs()) dirs.push_back(dir);
  ComposeCandidates(dirs, kDownloadRelPath);
}

void LibraryDownload() {
  _cota_file_info* info = get_download_cfg_file(kDownloadVerDir, kDownloadRelPath);
  gSink = info;
  std::free(info);
}

void FloorDownload() {
  FloorPolicyDefault();
  FloorEveryCandidate();
  for (const std::string& versionFile : gVersionFiles) {
    char canonical[PATH_MAX];
    if (realpath(versionFile.c_str(), canonical) == nullptr) continue;
    int fd = open(canonical, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char line[100];
    gSink = reinterpret_cast<const void*>(read(fd, line, sizeof(line) - 1));
    close(fd);
  }
}

const Scenario kAll[] = {
    {"get_one_cfg_file", "default policy, copies in /vendor/etc and /data/cota", SetUpTwoCopies, LibraryOne,
     FloorOne, MandatedOne},
    {"get_cfg_files", "the same, every copy (+ FreeCfgFileList)", SetUpTwoCopies, LibraryAll, FloorAll},
    {"get_cfg_dir_list", "default policy (+ free_cfg_dir_list)", SetUpNothing, LibraryDirs, FloorDirs,
     MandatedDirs},
    {"env_1_dir", "get_one_cfg_file, CUST_POLICY_DIRS of 1 directory, file nowhere", SetUpEnvOne, LibraryOne,
     FloorEnvLookup},
    {"env_32_dirs", "get_one_cfg_file, CUST_POLICY_DIRS of 32 directories, file nowhere", SetUpEnvThirtyTwo,
     LibraryOne, FloorEnvLookup},
    {"cota_policy_file", "get_one_cfg_file, the default policy in the COTA policy file", SetUpCotaPolicy,
     LibraryOne, FloorCotaLookup},
    {"recovery_policy_file", "get_one_cfg_file, the default policy in the recovery file", SetUpRecoveryPolicy,
     LibraryOne, FloorRecoveryLookup},
    {"get_download_cfg_file", "three candidates with their version files", SetUpDownload, LibraryDownload,
     FloorDownload},
};

}  // namespace

void ResetDevice() {
  for (const std::string& path : LaidFiles()) unlink(path.c_str());
  LaidFiles().clear();
  unsetenv("CUST_POLICY_DIRS");
}

const Scenario* Scenarios(size_t* count) {
  *count = sizeof(kAll) / sizeof(kAll[0]);
  return kAll;
}

const Scenario* FindScenario(const char* name) {
  for (const Scenario& scenario : kAll) {
    if (std::strcmp(scenario.name, name) == 0) return &scenario;
  }
  return nullptr;
}

}  // namespace vcperf
