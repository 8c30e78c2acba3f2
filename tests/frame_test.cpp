// The library's fixed boundary: constants, path variables, the data source
// switch, the install path accessors and the weak hook.
#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::kDebug;
using vctest::kInfo;
using vctest::LogCapture;
using vctest::ScopedValue;

TEST(DataSource, FreshProcessIsZeroAndSetterLogsOldThenNew) {
  // Every test gives the type back, so a later one sees it as fresh.
  struct BackToZero {
    ~BackToZero() { KyCustSetDataSourceType(0); }
  } backToZero;
  LogCapture log;
  EXPECT_EQ(KyCustGetDataSourceType(), 0);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType is 0"));
  KyCustSetDataSourceType(1);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType changed from 0 to 1"));
  KyCustSetDataSourceType(-7);
  EXPECT_TRUE(log.Has(kInfo, "KyCustType changed from 1 to -7"));
  log.Clear();
  EXPECT_EQ(KyCustGetDataSourceType(), -7);
  EXPECT_EQ(log.Lines(), (std::vector<vctest::LogLine>{{kInfo, "KyCustType is -7"}}));
}

TEST(Exports, ConstantsAndInitialVariableValues) {
  EXPECT_EQ(CUST_TYPE_CONFIG, 0);
  EXPECT_EQ(CUST_TYPE_MEDIA, 1);
  struct Initial {
    const char* name;
    const char* value;
    const char* want;
  };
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

TEST(InstallPaths, FollowTheirOwnVariablesOnly) {
  LogCapture log;
  EXPECT_STREQ(GetParaInstallPathSystem(), "/data/cota/para");
  EXPECT_STREQ(GetParaInstallPathVendor(), "/data/vendor/cota/para");
  {
    // The COTA parameter variables start with the same text but are others.
    ScopedValue<const char*> cotaPar(COTA_PAR_PATH, "/elsewhere");
    ScopedValue<const char*> cotaParVendor(COTA_PAR_VENDOR_PATH, "/elsewhere/vendor");
    EXPECT_STREQ(GetParaInstallPathSystem(), "/data/cota/para");
    EXPECT_STREQ(GetParaInstallPathVendor(), "/data/vendor/cota/para");
  }
  ScopedValue<const char*> system(PARA_SYSTEM_INSTALL_PATH, "/mnt/para");
  ScopedValue<const char*> vendor(PARA_VENDOR_INSTALL_PATH, "/mnt/vendor/para");
  EXPECT_STREQ(GetParaInstallPathSystem(), "/mnt/para");
  EXPECT_STREQ(GetParaInstallPathVendor(), "/mnt/vendor/para");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(GetEnvironment, WeakHookLogsOneDebugLineAndReturnsNull) {
  LogCapture log;
  EXPECT_EQ(get_environment("ro.product.name"), nullptr);
  EXPECT_EQ(get_environment(""), nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<vctest::LogLine>{{kDebug, "get_environment use weak ro.product.name"},
                                                        {kDebug, "get_environment use weak "}}));
}
