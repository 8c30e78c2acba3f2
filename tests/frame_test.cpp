// The library's fixed boundary: constants, path variables, the data source
// switch, the install path accessors and the weak hook.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "scoped_property.h"
#include "veltocust.h"

using vctest::kDebug;
using vctest::kInfo;
using vctest::LogCapture;
using vctest::ScopedValue;

// The setter takes a value as it comes: -7 is stored and read back, so no range is enforced. Both
// the setter and the getter write an info line, and the test checks those lines as well as the
// returned numbers.
TEST(DataSource, FreshProcessIsZeroAndSetterLogsOldThenNew) {
  // Every test gives the type back, so a later one sees it as fresh.
  struct BackToZero {
    // Runs on every way out of the test. It is declared before the log capture and so destroyed
    // after it, because locals are destroyed in reverse order.
    ~BackToZero() { KyCustSetDataSourceType(0); }
  } backToZero;
  LogCapture log;
  EXPECT_EQ(KyCustGetDataSourceType(), 0);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType is 0"));
  KyCustSetDataSourceType(1);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType changed from 0 to 1"));
  KyCustSetDataSourceType(-7);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType changed from 1 to -7"));
  // Drops the lines of the two setter calls, so that the exact comparison below sees what a single
  // getter call writes and nothing else.
  log.Clear();
  EXPECT_EQ(KyCustGetDataSourceType(), -7);
  EXPECT_EQ(log.Lines(), (std::vector<vctest::LogLine>{{kInfo, "KyCustType is -7"}}));
}

// Compares the text of each exported variable, not its address. The variables can be re-pointed by
// anyone in the process, so this holds only while every other test that re-points one puts it
// back.
TEST(Exports, ConstantsAndInitialVariableValues) {
  EXPECT_EQ(CUST_TYPE_CONFIG, 0);
  EXPECT_EQ(CUST_TYPE_MEDIA, 1);
  struct Initial {
    const char* name;
    const char* value;
    const char* want;
  };
  // The current pointers are copied into the table when it is built; re-pointing a variable after
  // this would not show in the checks.
  const Initial initials[] = {
      {"RECOVERY_CUST_DIRS_PATH", RECOVERY_CUST_DIRS_PATH, "/tmp/cust_policy_dirs"},
      {"COTA_LIVE_UPDATE_CUST_DIRS_PATH", COTA_LIVE_UPDATE_CUST_DIRS_PATH, "/data/cota/cota_cfg/cust_policy_dirs.cfg"},
      {"COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH", COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH,
       "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg"},
      {"COTA_PAR_PATH", COTA_PAR_PATH, "/data/cota/para"},
      {"COTA_PAR_VENDOR_PATH", COTA_PAR_VENDOR_PATH, "/data/vendor/cota/para"},
      {"DATA_PATH", DATA_PATH, "/data"},
      {"DATA_VENDOR_PATH", DATA_VENDOR_PATH, "/data/vendor"},
      {"CHN", CHN, "156"},
      {"ISR", ISR, "376"},
      {"ENV_CUST_POLICY_DIRS", ENV_CUST_POLICY_DIRS, "CUST_POLICY_DIRS"},
      {"CFG_SUFFIX", CFG_SUFFIX, "/etc"},
      {"DEFAULT_CFG_DIR_POLICY", DEFAULT_CFG_DIR_POLICY,
       "/system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:/vt_odm:/vt_oem:/data/cust:/cust_spec:"
       "/data/cota"},
      {"PARA_SYSTEM_INSTALL_PATH", PARA_SYSTEM_INSTALL_PATH, "/data/cota/para"},
      {"PARA_VENDOR_INSTALL_PATH", PARA_VENDOR_INSTALL_PATH, "/data/vendor/cota/para"},
  };
  for (const Initial& initial : initials) {
    SCOPED_TRACE(initial.name);
    EXPECT_STREQ(initial.value, initial.want);
  }
}

// The install path variables and the COTA parameter variables hold equal text at the start, so
// reading the wrong one would go unnoticed. Re-pointing first one pair and then the other tells
// them apart.
TEST(InstallPaths, FollowTheirOwnVariablesOnly) {
  LogCapture log;
  EXPECT_STREQ(GetParaInstallPathSystem(), "/data/cota/para");
  EXPECT_STREQ(GetParaInstallPathVendor(), "/data/vendor/cota/para");
  {
    // The COTA parameter variables start with the same text but are others.
    ScopedValue<const char*> cotaPar(COTA_PAR_PATH, "/elsewhere");
    // Both replacements last to the end of this block, so the COTA variables have their own values
    // again before the install path variables are changed.
    ScopedValue<const char*> cotaParVendor(COTA_PAR_VENDOR_PATH, "/elsewhere/vendor");
    EXPECT_STREQ(GetParaInstallPathSystem(), "/data/cota/para");
    EXPECT_STREQ(GetParaInstallPathVendor(), "/data/vendor/cota/para");
  }
  ScopedValue<const char*> system(PARA_SYSTEM_INSTALL_PATH, "/mnt/para");
  ScopedValue<const char*> vendor(PARA_VENDOR_INSTALL_PATH, "/mnt/vendor/para");
  EXPECT_STREQ(GetParaInstallPathSystem(), "/mnt/para");
  EXPECT_STREQ(GetParaInstallPathVendor(), "/mnt/vendor/para");
  // The capture spans the whole test, so this requires that none of the six accessor calls logged
  // anything, whichever variables were re-pointed.
  EXPECT_TRUE(log.Lines().empty());
}

// The comparison with the full list fixes the number, level and order of the lines: one for each
// call. An empty name is not refused; its line simply ends after the space.
TEST(GetEnvironment, WeakHookLogsOneDebugLineAndReturnsNull) {
  LogCapture log;
  EXPECT_EQ(get_environment("ro.product.name"), nullptr);
  EXPECT_EQ(get_environment(""), nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<vctest::LogLine>{{kDebug, "get_environment use weak ro.product.name"},
                                                        {kDebug, "get_environment use weak "}}));
}

namespace {

// Turns a list into text that can be compared: entries "/a", null, "/b" become "[/a /b]". Null
// slots are skipped, and a missing list ("null") stays distinct from a list with no entries
// ("[]").
std::string DescribeDirs(const CfgDirList* list) {
  if (list == nullptr) return "null";
  std::string described = "[";
  for (const char* dir : list->dirs) {
    // The opening bracket already counts as one character, so a size above 1 means that an entry
    // has been written and a space is due.
    if (dir != nullptr) described += std::string(described.size() > 1 ? " " : "") + dir;
  }
  return described + "]";
}

// Takes ownership of the block: the text is copied into a string first and the block is then
// freed, so the caller must not touch the pointer afterwards. A copy that was found reads like
// "exists /data/cota/para/d.cfg [3.0]".
std::string DescribeDownload(_cota_file_info* info) {
  if (info == nullptr) return "null";
  std::string described =
      std::string(info->exists != 0 ? "exists " : "absent ") + info->path + " [" + info->version + "]";
  std::free(info);
  return described;
}

std::string DescribeText(const char* text) { return text != nullptr ? std::string(text) : "null"; }

// What every entry point answers now, by name.
std::map<std::string, std::string> EveryAnswer() {
  // Each answer is copied into a string under the entry point's name, so two snapshots taken in
  // different states can be compared as whole maps after the library's own results are gone. The
  // keys are also what the rows' lists of changed answers must spell exactly.
  std::map<std::string, std::string> answers;
  {
    vctest::DirList list(get_cfg_dir_list());
    answers["get_cfg_dir_list"] = DescribeDirs(list.get());
  }
  {
    vctest::DirList list(get_cfg_dir_list_type(CUST_TYPE_MEDIA));
    answers["get_cfg_dir_list_type(MEDIA)"] = DescribeDirs(list.get());
  }
  // The buffer belongs to this function, so the result is turned into a string at once and no
  // pointer into it can outlive the call.
  char buf[CFG_PATH_MAX];
  answers["get_one_cfg_file"] = DescribeText(get_one_cfg_file("x.conf", CUST_TYPE_CONFIG, buf));
  {
    vctest::FileList files(get_cfg_files("x.conf", CUST_TYPE_CONFIG));
    std::string described = "null";
    if (files != nullptr) {
      described = "[";
      for (const char* path : files->paths) {
        if (path != nullptr) described += std::string(described.size() > 1 ? " " : "") + path;
      }
      described += "]";
    }
    answers["get_cfg_files"] = described;
  }
  {
    vctest::CotaList list(GetCfgDirListAfterCotaLiveUpdate());
    answers["GetCfgDirListAfterCotaLiveUpdate"] = DescribeDirs(list.get());
  }
  // The module and file name must match what PlaceCopy lays out: d.cfg in a directory, with its
  // version in ver/version.txt below it.
  answers["get_download_cfg_file"] = DescribeDownload(get_download_cfg_file("ver", "d.cfg"));
  answers["vendor_get_download_cfg_file"] = DescribeDownload(vendor_get_download_cfg_file("ver", "d.cfg"));
  {
    vctest::CBlock<char> region(get_version_region());
    answers["get_version_region"] = DescribeText(region.get());
  }
  answers["GetParaInstallPathSystem"] = DescribeText(GetParaInstallPathSystem());
  answers["GetParaInstallPathVendor"] = DescribeText(GetParaInstallPathVendor());
  answers["KyCustGetDataSourceType"] = std::to_string(KyCustGetDataSourceType());
  return answers;
}

void PlaceCopy(const std::string& dir, const std::string& version) {
  vctest::WriteDeviceFile(dir + "/d.cfg", "x");
  vctest::WriteDeviceFile(dir + "/ver/version.txt", "version=" + version + "\n");
}

// Works in a folder of its own, which holds what a name composed from
// "(null)" would find, and goes back at the end.
class ScopedWorkingFolder {
 public:
  // With a null buffer getcwd allocates the result itself, hence the free; if it fails, the root
  // becomes the folder to return to. The working folder belongs to the whole process, so it must
  // not stay changed after the test.
  explicit ScopedWorkingFolder(const std::string& folder) {
    char* previous = getcwd(nullptr, 0);
    previous_ = previous != nullptr ? previous : "/";
    std::free(previous);
    vctest::MakeDeviceDir(folder);
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is recorded and the test runs on.
    if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "chdir " << folder;
  }
  ~ScopedWorkingFolder() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "chdir back to " << previous_;
  }

 private:
  std::string previous_;
};

}  // namespace

// A host may point any exported variable at null. Nothing crashes, nothing
// composes "(null)"; a null path names no file, a null prefix or code
// matches nothing, and a null default policy leaves no directory list:
// each row says which device state shows the variable at work, and what
// answers as its null does (an action that leaves the variable alone), or
// the answers that change.
TEST(Exports, EveryVariableMayBeNull) {
  // Copies under the default policy, and what a "(null)/..." candidate
  // would find relative to the working folder.
  ScopedWorkingFolder folder("/data/cwd");
  // The relative name "(null)/x.conf" resolves to the third of these files, so a path composed
  // from a null pointer would find a real file instead of failing quietly.
  for (const char* dir : {"/vendor/etc", "/data/cota", "/data/cwd/(null)"}) {
    vctest::WriteDeviceFile(std::string(dir) + "/x.conf", "x");
  }
  // Every copy has its own version, so a described answer shows which one was picked. The copy
  // under "(null)" carries the highest number, 99.0.
  PlaceCopy("/data/cota/para", "3.0");
  PlaceCopy("/data/vendor/cota/para", "1.1");
  PlaceCopy("/vendor/etc", "0.5");
  PlaceCopy("/data/cota", "2.0");
  PlaceCopy("/data/cwd/(null)", "99.0");
  // 156 is the initial value of CHN, which puts that variable at work without any further set-up
  // in its row.
  vctest::ScopedProperty operatorCode("zel.config.optb", "156");
  vctest::ScopedProperty country("zel.sys.country", "xx");

  using Action = std::function<void()>;
  // Not the same as a null action: this one is callable, so as sameAs it means that the answers
  // must not change at all, while a null sameAs selects the list of changed answers.
  const Action nothing = [] {};
  // The path is captured by value, because the action runs in the loop, long after this call has
  // returned.
  auto removing = [](std::string path) { return [path] { std::remove(path.c_str()); }; };
  // Captures the variable's address and writes through it only when the action runs. The rows use
  // it to stand in for null with a value meant to match nothing, such as "/no such prefix".
  auto pointing = [](const char** variable, const char* value) { return [variable, value] { *variable = value; }; };
  const std::string noDefault = "env CUST_POLICY_DIRS not set, no default: DEFAULT_CFG_DIR_POLICY is nullptr";
  struct Row {
    const char* name;
    // The address of the exported variable itself, so that the loop can set it to null for the
    // library and not just change a copy.
    const char** variable;
    Action setUp;      // the state in which the variable is at work
    // When this is set, the loop ignores the list of changed answers; when it is null, the
    // expectation is the intact answers with that list laid over them.
    Action sameAs;     // what gives the answers of the null, the variable left alone
    std::map<std::string, std::string> changed;  // or: the answers that change
    int dataSource = 0;
    bool atWork = true;  // false: the row shows the variable is not read there
  };
  const std::string dirsDone = "null";
  const Row rows[] = {
      {"RECOVERY_CUST_DIRS_PATH", &RECOVERY_CUST_DIRS_PATH,
       [] { vctest::WriteDeviceFile(vctest::kRecoveryPolicyFile, "/vendor/etc:/cust/ecota/r"); },
       removing(vctest::kRecoveryPolicyFile), {}},
      {"COTA_LIVE_UPDATE_CUST_DIRS_PATH", &COTA_LIVE_UPDATE_CUST_DIRS_PATH,
       [] { vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/data/cota:/cust/ecota/c"); },
       removing(vctest::kCotaPolicyFile), {}},
      {"COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH", &COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH,
       [] { vctest::WriteDeviceFile(vctest::kVendorCotaPolicyFile, "/data/cota:/cust/ecota/v"); },
       removing(vctest::kVendorCotaPolicyFile), {}, 1},
      {"COTA_PAR_PATH", &COTA_PAR_PATH, nothing, removing("/data/cota/para/d.cfg"), {}},
      {"COTA_PAR_PATH, vendor data source", &COTA_PAR_PATH, nothing, nothing, {}, 1, false},
      {"COTA_PAR_VENDOR_PATH", &COTA_PAR_VENDOR_PATH, nothing, removing("/data/vendor/cota/para/d.cfg"), {}},
      {"COTA_PAR_VENDOR_PATH, vendor data source", &COTA_PAR_VENDOR_PATH, nothing,
       removing("/data/vendor/cota/para/d.cfg"), {}, 1},
      {"DATA_PATH", &DATA_PATH, nothing, pointing(&DATA_PATH, "/no such prefix"), {}},
      {"DATA_VENDOR_PATH", &DATA_VENDOR_PATH,
       [] {
         // Names a directory below /data/vendor in the policy, and the next line puts a copy
         // there.
         setenv("CUST_POLICY_DIRS", "/vendor/etc:/data/vendor/etc", 1);
         PlaceCopy("/data/vendor/etc", "3.0");
       },
       pointing(&DATA_VENDOR_PATH, "/no such prefix"), {}},
      {"CHN", &CHN, nothing, pointing(&CHN, "no such code"), {}},
      {"ISR", &ISR, [] { property_set("zel.config.optb", "376"); }, pointing(&ISR, "no such code"), {}},
      {"ENV_CUST_POLICY_DIRS", &ENV_CUST_POLICY_DIRS, [] { setenv("CUST_POLICY_DIRS", "/data/cota", 1); },
       [] { unsetenv("CUST_POLICY_DIRS"); }, {}},
      {"CFG_SUFFIX", &CFG_SUFFIX, nothing, pointing(&CFG_SUFFIX, "/no such suffix"), {}},
      {"DEFAULT_CFG_DIR_POLICY", &DEFAULT_CFG_DIR_POLICY, nothing, nullptr,
       {{"get_cfg_dir_list", "null"},
        {"get_cfg_dir_list_type(MEDIA)", "null"},
        {"get_one_cfg_file", "null"},
        {"get_cfg_files", "null"},
        {"GetCfgDirListAfterCotaLiveUpdate", "null"},
        {"get_download_cfg_file", "null"},
        {"vendor_get_download_cfg_file", "null"}}},
      {"DEFAULT_CFG_DIR_POLICY, with a policy from the environment", &DEFAULT_CFG_DIR_POLICY,
       [] { setenv("CUST_POLICY_DIRS", "/data/cota", 1); }, nothing, {}, 0, false},
      {"PARA_SYSTEM_INSTALL_PATH", &PARA_SYSTEM_INSTALL_PATH, nothing, nullptr,
       {{"GetParaInstallPathSystem", "null"}}},
      {"PARA_VENDOR_INSTALL_PATH", &PARA_VENDOR_INSTALL_PATH, nothing, nullptr,
       {{"GetParaInstallPathVendor", "null"}}},
  };
  // Each row takes up to three snapshots: intact with the state set up, wanted with the equivalent
  // action or the listed changes, and got with the variable at null. Got must equal wanted, and
  // wanted must differ from intact where the variable is at work.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vctest::ScopedDataSource source(row.dataSource);
    vctest::ScopedEnv env("CUST_POLICY_DIRS", nullptr);
    // The ISR row switches this property to 376 to match ISR; the value from before the row has to
    // return for the rows that follow, which rely on 156.
    vctest::ScopedProperty keptOperatorCode("zel.config.optb");
    row.setUp();
    const std::map<std::string, std::string> intact = EveryAnswer();
    std::map<std::string, std::string> want;
    if (row.sameAs) {
      // Pointed back at the end of the block, whatever the action re-points.
      vctest::ScopedValue<const char*> kept(*row.variable, *row.variable);
      vctest::ScopedValue<const char*> keptData(DATA_VENDOR_PATH, DATA_VENDOR_PATH);
      vctest::ScopedValue<const char*> keptCodes(CHN, CHN);
      row.sameAs();
      want = EveryAnswer();
      // The action may have removed the policy file or unset the environment variable that the row
      // depends on, so the set-up runs again before null is tried.
      row.setUp();
    } else {
      want = EveryAnswer();
      for (const auto& [entryPoint, answer] : row.changed) {
        // Indexing a map with an unknown key would add an entry, so a misspelled name is stopped
        // here, before the assignment.
        ASSERT_EQ(want.count(entryPoint), 1u) << entryPoint;
        want[entryPoint] = answer;
      }
    }
    std::map<std::string, std::string> got;
    // Starts after the intact and wanted snapshots, so the counts below cover one pass over the
    // entry points, the one with the variable at null.
    vctest::LogCapture log;
    {
      // Null lasts for this one pass; the variable has its value back before the checks and the
      // clean-up run.
      vctest::ScopedValue<const char*> null(*row.variable, nullptr);
      got = EveryAnswer();
    }
    EXPECT_EQ(got, want);
    if (row.atWork) {
      // Without this a row could pass while proving nothing: if its state never made the library
      // use the variable, null would change nothing and all three snapshots would agree.
      EXPECT_NE(want, intact) << "the state does not show the variable at work";
    }
    EXPECT_EQ(log.CountContaining("(null)/"), 0);
    // Two rows null the default policy, but the one with a policy from the environment lists no
    // changes and so expects no error line.
    bool defaultNeeded = row.variable == &DEFAULT_CFG_DIR_POLICY && row.changed.size() > 0;
    // Once for each of the seven calls that ask for directories.
    EXPECT_EQ(log.Count(vctest::kError, noDefault), defaultNeeded ? 7 : 0);
    // The rows share one device tree, so policy files written by this row must go before the next.
    // Removing one that was never written just fails, and the result is ignored.
    std::remove(vctest::kRecoveryPolicyFile);
    std::remove(vctest::kCotaPolicyFile);
    std::remove(vctest::kVendorCotaPolicyFile);
    // Puts back the copies that the COTA_PAR_PATH and COTA_PAR_VENDOR_PATH rows remove, so the
    // next row starts with them in place.
    PlaceCopy("/data/cota/para", "3.0");
    PlaceCopy("/data/vendor/cota/para", "1.1");
    std::remove("/data/vendor/etc/d.cfg");
  }
}
