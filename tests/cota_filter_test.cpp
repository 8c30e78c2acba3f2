// The COTA directories of the current policy after a live update.
#include <string>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "scoped_property.h"
#include "veltocust.h"

using vctest::CotaList;
using vctest::kError;
using vctest::kInfo;
using vctest::LogCapture;
using vctest::LogLine;
using vctest::ScopedEnv;

namespace {

constexpr const char* kProperty = "ro.config.region_phone_feature";
constexpr const char* kMarker = "/data/custom_cota.bin";

enum class Marker { kAbsent, kRegularFile, kDirectory };

// Clears the path first, because the marker of an earlier case may still be there, possibly as
// another kind. POSIX remove also takes an empty directory, so a file can follow the folder case.
// For kAbsent the removal is the whole job.
void PlaceMarker(Marker marker) {
  std::remove(kMarker);
  if (marker == Marker::kRegularFile) vctest::WriteDeviceFile(kMarker, "cota");
  if (marker == Marker::kDirectory) vctest::MakeDeviceDir(kMarker);
}

// Copies the filtered directories out. The filtered list must carry no policyText, unlike the
// lists of get_cfg_dir_list_type, whose dirs point into that text. After the first null slot the
// rest must be null too, so a gap shows as a failure instead of silently shortening the result.
std::vector<std::string> Entries(const CfgDirList* list) {
  EXPECT_EQ(list->policyText, nullptr);
  std::vector<std::string> entries;
  int slot = 0;
  for (; slot < CFG_DIR_MAX && list->dirs[slot] != nullptr; ++slot) entries.emplace_back(list->dirs[slot]);
  for (; slot < CFG_DIR_MAX; ++slot) EXPECT_EQ(list->dirs[slot], nullptr) << "gap before slot " << slot;
  return entries;
}

// The lines after the policy source has been chosen.
std::vector<LogLine> FilterLines(const LogCapture& log) {
  std::vector<LogLine> lines = log.Lines();
  for (size_t k = 0; k < lines.size(); ++k) {
    // rfind with position 0 matches at the start only, so this is a prefix test. The result begins
    // one line further on, since the policy line itself belongs to the choice of source.
    if (lines[k].message.rfind("GetCfgDirRealPolicyValue: ", 0) == 0) {
      return std::vector<LogLine>(lines.begin() + static_cast<long>(k) + 1, lines.end());
    }
  }
  ADD_FAILURE() << "no policy line";
  return lines;
}

}  // namespace

TEST(CotaFilter, CommonAlwaysCarrierOnlyWithoutRegionFeatureAndWithMarker) {
  // One directory for each outcome: /system/etc is dropped, /cust/ecota/etc is common and stays in
  // each case, and /cust/cota/cust/etc is a carrier directory that needs the marker file and a
  // property other than "true".
  const char* kMixed = "/system/etc:/cust/ecota/etc:/cust/cota/cust/etc";
  // Neighbours of the prefixes: /cust/ecota_x and /cust/cotalite/a count as common with no slash
  // after the prefix, while the bare /cust/cota matches nothing and is dropped, as are the two
  // plain etc directories.
  const char* kPrefixes =
      "/odm/custom:/cust/ecota_x:/cust/cota:/cust/cotalite/a:/product_v/special_cust/x:/odm/special_cust:"
      "/cust/cota/special_cust/y:/odm/etc:/product_v/etc";
  struct Case {
    const char* name;
    const char* policy;  // null: the default policy
    const char* property;  // null: unset
    Marker marker;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"default policy: empty, not null", nullptr, nullptr, Marker::kRegularFile, {}},
      {"region feature true keeps common only", kMixed, "true", Marker::kRegularFile, {"/cust/ecota/etc"}},
      {"marker present adds carrier dirs in order", kMixed, nullptr, Marker::kRegularFile,
       {"/cust/ecota/etc", "/cust/cota/cust/etc"}},
      {"marker absent", kMixed, nullptr, Marker::kAbsent, {"/cust/ecota/etc"}},
      {"marker is a folder", kMixed, nullptr, Marker::kDirectory, {"/cust/ecota/etc"}},
      {"True is not true", kMixed, "True", Marker::kRegularFile, {"/cust/ecota/etc", "/cust/cota/cust/etc"}},
      {"'true ' is not true", kMixed, "true ", Marker::kRegularFile, {"/cust/ecota/etc", "/cust/cota/cust/etc"}},
      {"false", kMixed, "false", Marker::kRegularFile, {"/cust/ecota/etc", "/cust/cota/cust/etc"}},
      {"prefixes compare bytes over their length", kPrefixes, nullptr, Marker::kRegularFile,
       {"/odm/custom", "/cust/ecota_x", "/cust/cotalite/a", "/product_v/special_cust/x", "/odm/special_cust",
        "/cust/cota/special_cust/y"}},
      {"prefixes, region feature true", kPrefixes, "true", Marker::kRegularFile,
       {"/cust/ecota_x", "/cust/cotalite/a"}},
  };
  vctest::ScopedProperty kept(kProperty);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CUST_POLICY_DIRS", c.policy);
    // An unset property is written as an empty string. This is an ASSERT because a refused write
    // would leave the previous case's value in force and make the result meaningless.
    ASSERT_EQ(property_set(kProperty, c.property != nullptr ? c.property : ""), 0);
    PlaceMarker(c.marker);
    CotaList list(GetCfgDirListAfterCotaLiveUpdate());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Entries(list.get()), c.want);
  }
}

// Pins the order of the log lines, which shows when the filter reads its two conditions.
TEST(CotaFilter, PropertyAndMarkerAreReadAgainForEveryDirectory) {
  ScopedEnv env("CUST_POLICY_DIRS", "/system/etc:/cust/ecota/etc:/cust/cota/cust/etc");
  const LogLine notTrue{kError, "ro.config.region_phone_feature is not true."};
  const LogLine exists{kInfo, "/data/custom_cota.bin is exist."};
  const LogLine missing{kInfo, "/data/custom_cota.bin is not exist."};
  const LogLine isTrue{kInfo, "ro.config.region_phone_feature is true."};
  const LogLine common{kInfo, "cota cfg dir common /cust/ecota/etc"};
  const LogLine carrier{kInfo, "cota cfg dir /cust/cota/cust/etc"};
  struct Case {
    const char* property;
    Marker marker;
    std::vector<LogLine> want;
  };
  // Read the first row as three groups, one for each directory: "notTrue, exists" for /system/etc;
  // "common, notTrue, exists" for /cust/ecota/etc; "notTrue, exists, carrier" for the last. The
  // common test thus comes before the conditions are read, and the carrier test after. With "true"
  // the marker is not looked at, so neither marker line appears.
  const Case cases[] = {
      {"", Marker::kRegularFile, {notTrue, exists, common, notTrue, exists, notTrue, exists, carrier}},
      {"", Marker::kAbsent, {notTrue, missing, common, notTrue, missing, notTrue, missing}},
      {"true", Marker::kRegularFile, {isTrue, common, isTrue, isTrue}},
  };
  vctest::ScopedProperty kept(kProperty);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "property '" << c.property << "' marker " << static_cast<int>(c.marker));
    property_set(kProperty, c.property);
    PlaceMarker(c.marker);
    // Starts after the property and the marker are in place, so that setting them up adds no
    // lines; FilterLines then drops those about the policy source.
    LogCapture log;
    CotaList list(GetCfgDirListAfterCotaLiveUpdate());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FilterLines(log), c.want);
  }
}

TEST(CotaFilter, AlwaysFiltersTheConfigListAndReleasesNullWithAnError) {
  // The media cut never applies: "/cust/ecota/etc" keeps its suffix.
  ScopedEnv env("CUST_POLICY_DIRS", "/cust/ecota/etc");
  CotaList list(GetCfgDirListAfterCotaLiveUpdate());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Entries(list.get()), std::vector<std::string>{"/cust/ecota/etc"});
  // Opened after the list was built, so that the comparison covers the null release alone: exactly
  // one line, at error priority.
  LogCapture log;
  FreeCfgDirListAfterCotaLiveUpdate(nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, "FreeCfgDirListAfterCotaLiveUpdate: invalid parameter"}}));
}
