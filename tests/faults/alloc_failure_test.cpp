// Every allocation an exported function makes fails in turn: the 1st, then
// the 2nd, and so on until a run meets no failure. Each run must give the
// documented result and error lines, and release every block it took.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "alloc_faults.h"
#include "device.h"
#include "fault_support.h"
#include "log_capture.h"
#include "scoped_property.h"
#include "veltocust.h"

using vcfault::CallReport;
using vcfault::DescribeDirs;
using vcfault::DescribeFiles;
using vcfault::DescribeInfo;
using vcfault::DescribeText;
using vcfault::Site;
using vctest::LogCapture;
using vctest::ScopedEnv;
using vctest::WriteDeviceFile;

namespace {

// What a run gives when the allocation at its position in the table fails.
struct FailedSite {
  Site site;
  std::string result;
  std::vector<std::string> errors;  // every error line, in order
};
// Expected of the run in which no allocation fails. Its errors need not be empty: the default
// policy, for example, logs open errors even then.
struct Outcome {
  std::string result;
  std::vector<std::string> errors;
};

// call() makes the call and keeps its result; finish() describes the
// result and releases it, outside the watch. failures lists, in order, every
// site the call meets when nothing fails.
template <class Call, class Finish>
void ExpectEachFailureInTurn(Call call, Finish finish, const std::vector<FailedSite>& failures,
                             const Outcome& success) {
  // Counts from 1 and has no end condition. It ends by the return once a run injects no failure,
  // or by ASSERT_LE when the table is too short. A table of three sites takes four runs:
  // allocations 1 to 3 fail in turn, and the fourth run finds nothing left to fail.
  for (size_t failAt = 1;; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    LogCapture log;
    CallReport report = vcfault::Watch(static_cast<int>(failAt), call);
    // Has to run before the count below, since the result's own blocks are outstanding until
    // finish() releases them.
    std::string result = finish();
    std::vector<std::string> errors = vcfault::ErrorLines(log);
    // Holds for failed runs as well, so blocks taken before the failing allocation must be given
    // back on the error path.
    EXPECT_EQ(vcfault::OutstandingBlocks(), 0) << "not released: " << vcfault::DescribeOutstanding();
    for (Site site : report.sites) EXPECT_NE(site, Site::kOperatorNew) << "the library must not use operator new";
    if (!report.failureInjected) {
      EXPECT_EQ(failAt - 1, failures.size()) << "the call met fewer allocation sites than the table names";
      std::vector<Site> want;
      for (const FailedSite& failure : failures) want.push_back(failure.site);
      EXPECT_EQ(report.sites, want);
      EXPECT_EQ(result, success.result);
      EXPECT_EQ(errors, success.errors);
      return;
    }
    // Fatal, because it guards the index below and stops a loop that would otherwise go on past
    // the table.
    ASSERT_LE(failAt, failures.size()) << "the call met more allocation sites than the table names, the last "
                                       << report.failedSite;
    const FailedSite& want = failures[failAt - 1];
    EXPECT_EQ(report.failedSite, want.site);
    EXPECT_EQ(result, want.result);
    EXPECT_EQ(errors, want.errors);
  }
}

// kBlockError and kCopyError end in a null list. kScratchError does not: the COTA policy file is
// passed over and the list comes from CUST_POLICY_DIRS or the default.
constexpr const char* kBlockError = "get_cfg_dir_list_type: can not allocate enough memory";
constexpr const char* kScratchError = "failed to allocate memory for cota live update policy";
constexpr const char* kCopyError = "next is nullptr";

std::string DefaultPolicyError() {
  return std::string("env CUST_POLICY_DIRS not set, use default: ") + DEFAULT_CFG_DIR_POLICY;
}

}  // namespace

TEST(AllocFailure, DirectoryListFromTheCotaFile) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/cota/etc:/cota/b");
  // Names another directory than the COTA file, so the result tells which source was used. The
  // trailing colon adds no empty entry: the list holds /env/etc alone.
  ScopedEnv env("CUST_POLICY_DIRS", "/env/etc:");
  struct Variant {
    const char* name;
    std::function<CfgDirList*()> get;
    const char* fromCota;
    const char* fromEnv;  // the COTA file is not read without its scratch buffer
  };
  // For the media type a trailing /etc is dropped, so /cota/etc becomes /cota and /env/etc becomes
  // /env, while /cota/b stays as it is.
  const Variant variants[] = {
      {"get_cfg_dir_list", [] { return get_cfg_dir_list(); }, "[/cota/etc, /cota/b]", "[/env/etc]"},
      {"config", [] { return get_cfg_dir_list_type(CUST_TYPE_CONFIG); }, "[/cota/etc, /cota/b]", "[/env/etc]"},
      {"media", [] { return get_cfg_dir_list_type(CUST_TYPE_MEDIA); }, "[/cota, /cota/b]", "[/env]"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    CfgDirList* list = nullptr;
    ExpectEachFailureInTurn(
        [&] { list = v.get(); },
        [&] {
          std::string described = DescribeDirs(list);
          // Compares pointers, not texts: the first directory must be the start of policyText
          // itself. The site table, with its single strdup, leaves no separate blocks for the
          // entries.
          if (list != nullptr && list->dirs[0] != list->policyText) described += " (dirs[0] is not policyText)";
          free_cfg_dir_list(list);
          return described;
        },
        {{Site::kMalloc, "null", {kBlockError}},
         {Site::kMalloc, v.fromEnv, {kScratchError}},
         {Site::kStrdup, "null", {kCopyError}}},
        {v.fromCota, {}});
  }
}

TEST(AllocFailure, DirectoryListFromTheDefault) {
  const std::string fullDefault =
      "[/system/morvi, /system/global, /vendor/etc, /odm/etc, /product/etc, /vt_odm, /vt_oem, /data/cust, "
      "/cust_spec, /data/cota]";
  const std::string useDefault = DefaultPolicyError();
  CfgDirList* list = nullptr;
  // This test sets neither the COTA policy file nor the variable. The run without the scratch
  // buffer logs one open error instead of two, because the COTA file is not tried, and still
  // reaches the full default list.
  ExpectEachFailureInTurn([&] { list = get_cfg_dir_list(); },
                          [&] {
                            std::string described = DescribeDirs(list);
                            free_cfg_dir_list(list);
                            return described;
                          },
                          {{Site::kMalloc, "null", {kBlockError}},
                           {Site::kMalloc, fullDefault, {kScratchError, "open file error", useDefault}},
                           {Site::kStrdup, "null", {"open file error", "open file error", useDefault, kCopyError}}},
                          {fullDefault, {"open file error", "open file error", useDefault}});
}

TEST(AllocFailure, OneConfigFile) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/cota/one:/cota/two");
  WriteDeviceFile("/cota/one/x.conf", "x");
  ScopedEnv env("CUST_POLICY_DIRS", "/env/dir");
  WriteDeviceFile("/env/dir/x.conf", "x");
  // Shared by the four runs and not cleared between them. After the scratch failure it holds
  // /env/dir/x.conf, so the strdup failure that follows passes only if the function empties it
  // before returning null.
  char buf[CFG_PATH_MAX];
  char* found = nullptr;
  ExpectEachFailureInTurn(
      [&] { found = get_one_cfg_file("x.conf", CUST_TYPE_CONFIG, buf); },
      [&] {
        if (found == nullptr) return buf[0] == '\0' ? std::string("null") : "null, but buf holds " + std::string(buf);
        return found == buf ? DescribeText(buf) : std::string("not buf");
      },
      {{Site::kMalloc, "null", {kBlockError, "get_one_cfg_file: get cfg_dir failed"}},
       {Site::kMalloc, "\"/env/dir/x.conf\"", {kScratchError}},
       {Site::kStrdup, "null", {kCopyError, "get_one_cfg_file: get cfg_dir failed"}}},
      {"\"/cota/one/x.conf\"", {}});
}

TEST(AllocFailure, EveryConfigFileLeavesANullSlotForACopyNotMade) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/cota/one:/cota/two:/cota/three");
  WriteDeviceFile("/cota/one/x.conf", "x");
  WriteDeviceFile("/cota/three/x.conf", "x");
  ScopedEnv env("CUST_POLICY_DIRS", "/env/dir");
  WriteDeviceFile("/env/dir/x.conf", "x");
  CfgFileList* files = nullptr;
  // The first three sites belong to the directory list, the fourth is the file list's block, and
  // the last two are the path copies. If the first copy fails, its slot stays null and the second
  // path is still collected; if the second fails, the first remains. Neither case logs an error.
  ExpectEachFailureInTurn([&] { files = get_cfg_files("x.conf", CUST_TYPE_CONFIG); },
                          [&] {
                            std::string described = DescribeFiles(files);
                            // Has to pass over a null first slot and still free the copy behind
                            // it, or the outstanding count would not reach zero.
                            FreeCfgFileList(files);
                            return described;
                          },
                          {{Site::kMalloc, "null", {kBlockError, "get_cfg_files: dirs is nullptr"}},
                           {Site::kMalloc, "[/env/dir/x.conf]", {kScratchError}},
                           {Site::kStrdup, "null", {kCopyError, "get_cfg_files: dirs is nullptr"}},
                           {Site::kMalloc, "null", {"get_cfg_files: can not allocate enough memory"}},
                           {Site::kStrdup, "[null, /cota/three/x.conf]", {}},
                           {Site::kStrdup, "[/cota/one/x.conf]", {}}},
                          {"[/cota/one/x.conf, /cota/three/x.conf]", {}});
}

TEST(AllocFailure, CotaDirectoriesLeaveANullSlotForACopyNotMade) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/system/etc:/cust/ecota/etc:/cust/cota/cust/etc");
  WriteDeviceFile("/data/custom_cota.bin", "1");
  ScopedEnv env("CUST_POLICY_DIRS", "/cust/ecota/env");
  const std::string notTrue = "ro.config.region_phone_feature is not true.";
  const std::string noSource = "GetCfgDirListAfterCotaLiveUpdate: can not get cfg dir list";
  CfgDirList* list = nullptr;
  // The notTrue line appears once per directory in the policy: three times for the COTA file, once
  // for the one-entry variable. Runs that end in null log none. A failed first copy leaves a null
  // slot in front, and the second copy is still made.
  ExpectEachFailureInTurn([&] { list = GetCfgDirListAfterCotaLiveUpdate(); },
                          [&] {
                            std::string described = DescribeDirs(list);
                            // The entries here are separate copies and policyText must be null,
                            // unlike in the list from get_cfg_dir_list, so this list goes to its
                            // own release function.
                            if (list != nullptr && list->policyText != nullptr) described += " (with policyText)";
                            if (list != nullptr) FreeCfgDirListAfterCotaLiveUpdate(list);
                            return described;
                          },
                          {{Site::kMalloc, "null", {kBlockError, noSource}},
                           {Site::kMalloc, "[/cust/ecota/env]", {kScratchError, notTrue}},
                           {Site::kStrdup, "null", {kCopyError, noSource}},
                           {Site::kMalloc, "null", {"GetCfgDirListAfterCotaLiveUpdate: can not allocate enough memory"}},
                           {Site::kStrdup, "[null, /cust/cota/cust/etc]", {notTrue, notTrue, notTrue}},
                           {Site::kStrdup, "[/cust/ecota/etc]", {notTrue, notTrue, notTrue}}},
                          {"[/cust/ecota/etc, /cust/cota/cust/etc]", {notTrue, notTrue, notTrue}});
}

TEST(AllocFailure, DownloadFileKeepsACandidateWhoseVersionCannotBeRead) {
  // Both baselines hold 1.0.0; the one policy directory holds 1.0.1.
  for (const char* dir : {"/data/cota/para", "/data/vendor/cota/para"}) {
    WriteDeviceFile(std::string(dir) + "/f.cfg", "base");
    WriteDeviceFile(std::string(dir) + "/ver/version.txt", "version=1.0.0\n");
  }
  WriteDeviceFile("/data/vendor/etc/f.cfg", "newer");
  WriteDeviceFile("/data/vendor/etc/ver/version.txt", "version=1.0.1\n");
  // This directory starts with /data/vendor, so the vendor function looks at it too and both
  // variants meet the same sites.
  WriteDeviceFile(vctest::kCotaPolicyFile, "/data/vendor/etc");
  // Holds no copy; when the scratch buffer fails and this policy is used, the baseline is left
  // with nothing to compare against.
  ScopedEnv env("CUST_POLICY_DIRS", "/vendor/etc");
  struct Variant {
    const char* name;
    _cota_file_info* (*get)(const char*, const char*);
    std::string baseline;
  };
  const Variant variants[] = {{"get_download_cfg_file", get_download_cfg_file, "/data/cota/para"},
                              {"vendor_get_download_cfg_file", vendor_get_download_cfg_file, "/data/vendor/cota/para"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string name = v.name;
    const std::string base = "exists=1 " + v.baseline + "/f.cfg [1.0.0]";
    const std::string newer = "exists=1 /data/vendor/etc/f.cfg [1.0.1]";
    const std::string fromBase = "failed to get version from " + v.baseline + "/ver/version.txt";
    const std::string fromNewer = "failed to get version from /data/vendor/etc/ver/version.txt";
    const std::string emptyVersion = "failed to sscanf_s version ";
    _cota_file_info* info = nullptr;
    // The versions fold to 1000000 and 1000001. One that cannot be read is left empty and folds to
    // 0: 1000001 beats 0 when the baseline's is lost, and 0 does not beat 1000000 when the newer
    // copy's is. The first five sites come before any version is read; if the tmp block fails, the
    // res block must be released as well.
    ExpectEachFailureInTurn(
        [&] { info = v.get("ver", "f.cfg"); },
        [&] {
          std::string described = DescribeInfo(info);
          // The result is one plain malloc block, and std::free accepts the null of the failed
          // runs.
          std::free(info);
          return described;
        },
        {{Site::kMalloc, "null", {kBlockError, name + ": can not allocate enough memory for dirs"}},
         {Site::kMalloc, base, {kScratchError}},
         {Site::kStrdup, "null", {kCopyError, name + ": can not allocate enough memory for dirs"}},
         {Site::kMalloc, "null", {name + ": malloc res fail"}},
         {Site::kMalloc, "null", {name + ": malloc tmp fail"}},
         // The baseline's version: without it the baseline folds to 0.
         {Site::kRealpath, newer, {"realpath fail", fromBase, emptyVersion}},
         // Its line buffer; the file is read with read() into it, no FILE.
         {Site::kMalloc, newer, {"failed to malloc tmpBuf", fromBase, emptyVersion}},
         // The newer copy's version: without it the baseline stays.
         {Site::kRealpath, base, {"realpath fail", fromNewer, emptyVersion}},
         {Site::kMalloc, base, {"failed to malloc tmpBuf", fromNewer, emptyVersion}}},
        {newer, {}});
  }
}

TEST(AllocFailure, RegionCode) {
  struct Case {
    const char* operatorCode;
    const char* want;
  };
  // An empty operator code gives an empty string that is still allocated, so it must be freed like
  // any other; the quotes from DescribeText keep it apart from null.
  const Case cases[] = {{"156", "\"cn\""}, {"", "\"\""}};
  vctest::ScopedProperty kept("zel.config.optb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operatorCode);
    ASSERT_EQ(property_set("zel.config.optb", c.operatorCode), 0);
    char* region = nullptr;
    ExpectEachFailureInTurn([&] { region = get_version_region(); },
                            [&] {
                              std::string described = DescribeText(region);
                              std::free(region);
                              return described;
                            },
                            {{Site::kStrdup, "null", {}}}, {c.want, {}});
  }
}

TEST(AllocFailure, ReleasesAndAccessorsAllocateNothingAndReleaseEverything) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/cust/ecota/a:/cust/ecota/b:/cota/c");
  WriteDeviceFile("/cota/c/x.conf", "x");
  WriteDeviceFile("/cust/ecota/b/x.conf", "x");
  // Made while watched, so that every block in them is tracked.
  CfgDirList* dirs = nullptr;
  CfgFileList* files = nullptr;
  CfgDirList* cotaDirs = nullptr;
  // Positions count from 1, so 0 makes none of these allocations fail while the blocks are still
  // recorded.
  vcfault::Watch(0, [&] {
    dirs = get_cfg_dir_list();
    files = get_cfg_files("x.conf", CUST_TYPE_CONFIG);
    cotaDirs = GetCfgDirListAfterCotaLiveUpdate();
  });
  ASSERT_EQ(DescribeDirs(dirs), "[/cust/ecota/a, /cust/ecota/b, /cota/c]");
  ASSERT_EQ(DescribeFiles(files), "[/cust/ecota/b/x.conf, /cota/c/x.conf]");
  ASSERT_EQ(DescribeDirs(cotaDirs), "[/cust/ecota/a, /cust/ecota/b]");
  // The directory list keeps its block and the copied policy text; the file list and the COTA list
  // keep a block and two copies each. The scratch buffers are already released.
  ASSERT_EQ(vcfault::OutstandingBlocks(), 2 + 3 + 3);

  const char* systemPath = nullptr;
  const char* vendorPath = nullptr;
  // The -1 here and the non-null environment below differ from the expected 0 and null, so a call
  // that left them untouched would be noticed.
  int sourceType = -1;
  void* environment = &sourceType;
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // The type is set to 0 before it is read. Each list is freed once, and its release function is
  // then called again with null.
  const Case cases[] = {
      {"KyCustSetDataSourceType", [] { KyCustSetDataSourceType(0); }},
      {"KyCustGetDataSourceType", [&] { sourceType = KyCustGetDataSourceType(); }},
      {"GetParaInstallPathSystem", [&] { systemPath = GetParaInstallPathSystem(); }},
      {"GetParaInstallPathVendor", [&] { vendorPath = GetParaInstallPathVendor(); }},
      {"get_environment", [&] { environment = get_environment("HOME"); }},
      {"free_cfg_dir_list", [&] { free_cfg_dir_list(dirs); }},
      {"free_cfg_dir_list(null)", [] { free_cfg_dir_list(nullptr); }},
      {"FreeCfgFileList", [&] { FreeCfgFileList(files); }},
      {"FreeCfgFileList(null)", [] { FreeCfgFileList(nullptr); }},
      {"FreeCfgDirListAfterCotaLiveUpdate", [&] { FreeCfgDirListAfterCotaLiveUpdate(cotaDirs); }},
      {"FreeCfgDirListAfterCotaLiveUpdate(null)", [] { FreeCfgDirListAfterCotaLiveUpdate(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arms the first allocation to fail, so one made by these calls would be recorded as a site
    // and reported as an injected failure.
    CallReport report = vcfault::Watch(1, c.call);
    EXPECT_EQ(report.sites, std::vector<Site>{});
    EXPECT_FALSE(report.failureInjected);
  }
  EXPECT_EQ(vcfault::OutstandingBlocks(), 0) << "not released: " << vcfault::DescribeOutstanding();
  EXPECT_EQ(sourceType, 0);
  EXPECT_STREQ(systemPath, "/data/cota/para");
  EXPECT_STREQ(vendorPath, "/data/vendor/cota/para");
  EXPECT_EQ(environment, nullptr);
}
