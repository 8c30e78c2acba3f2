// The tool against device images through --root: the sample device in
// examples/device, and small images made here. --root makes its own
// sandbox, so these run outside the fake device root.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

// What -v says first: where the view's root comes from.
std::string ViewLine(const std::string& root) { return "veltocust: view: / is " + root + " (--root)\n"; }

struct Case {
  std::vector<std::string> args;  // after --root DIR
  int status;
  std::string out;
  std::string err;
};

void ExpectRun(const std::string& root, const Case& c, const std::vector<std::string>& env = {}) {
  SCOPED_TRACE("veltocust --root " + root + " " + Describe(c.args));
  std::vector<std::string> args{"--root", root};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ToolRun run = RunTool(args, env);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

constexpr const char* kCotaPolicyDirs =
    " 0  /system/global\n"
    " 1  /vendor/etc\n"
    " 2  /odm/etc\n"
    " 3  /odm/cust/etc\n"
    " 4  /cust/cotalite/etc\n"
    " 5  /cust/ecota/etc\n"
    " 6  /data/cota\n";

constexpr const char* kDefaultPolicyDirs =
    " 0  /system/morvi\n"
    " 1  /system/global\n"
    " 2  /vendor/etc\n"
    " 3  /odm/etc\n"
    " 4  /product/etc\n"
    " 5  /vt_odm\n"
    " 6  /vt_oem\n"
    " 7  /data/cust\n"
    " 8  /cust_spec\n"
    " 9  /data/cota\n";

const Case kDirectoryCases[] = {
    // The sample's COTA live-update policy file names the list ...
    {{"dirs"}, 0, kCotaPolicyDirs, ""},
    {{"dirs", "--media"},
     0,
     " 0  /system/global\n"
     " 1  /vendor\n"
     " 2  /odm\n"
     " 3  /odm/cust\n"
     " 4  /cust/cotalite\n"
     " 5  /cust/ecota\n"
     " 6  /data/cota\n",
     ""},
    // ... and the vendor data source, which has no such file there, falls back to the default.
    {{"--data-source", "vendor", "dirs"}, 0, kDefaultPolicyDirs, ""},
    {{"dirs", "--data-source", "1"}, 0, kDefaultPolicyDirs, ""},
    {{"--data-source", "2", "dirs"}, 0, kCotaPolicyDirs, ""},
};

TEST(ToolSampleDevice, DirsListsThePolicyOfTheDataSource) {
  for (const Case& c : kDirectoryCases) ExpectRun(kSampleDevice, c);
}

const Case kLookupCases[] = {
    {{"find", "xml/demo_features.xml"}, 0, "/data/cota/xml/demo_features.xml\n", ""},
    {{"find", "xml/carrier_overlay.xml"}, 0, "/cust/ecota/etc/xml/carrier_overlay.xml\n", ""},
    {{"find", "xml/missing.xml"}, 1, "", "veltocust: no directory holds xml/missing.xml\n"},
    {{"find", "--media", "media/bootanimation/desc.txt"}, 0, "/cust/ecota/media/bootanimation/desc.txt\n", ""},
    {{"find", "media/bootanimation/desc.txt", "--media", "--data-source", "vendor"},
     0,
     "/vendor/media/bootanimation/desc.txt\n",
     ""},
    // Without --media the directories keep their "/etc".
    {{"find", "media/bootanimation/desc.txt"}, 1, "", "veltocust: no directory holds media/bootanimation/desc.txt\n"},
    {{"find-all", "xml/demo_features.xml"},
     0,
     std::string(kFindAllHeader) +
     "/system/global/xml/demo_features.xml\n"
     "/vendor/etc/xml/demo_features.xml\n"
     "/odm/etc/xml/demo_features.xml\n"
     "/data/cota/xml/demo_features.xml\n",
     ""},
    {{"--data-source", "vendor", "find-all", "xml/carrier_overlay.xml"},
     1,
     "",
     "veltocust: no directory holds xml/carrier_overlay.xml\n"},
};

TEST(ToolSampleDevice, FindAndFindAllShowTheLibrarysCopies) {
  for (const Case& c : kLookupCases) ExpectRun(kSampleDevice, c);
}

constexpr const char* kExplainHeader = "highest priority first: a copy in a higher slot hides the copies below it\n";

const Case kExplainCases[] = {
    {{"explain", "xml/demo_features.xml"},
     0,
     std::string(kExplainHeader) +
     " 6  effective   regular file  187  /data/cota/xml/demo_features.xml\n"
     " 5  absent                         /cust/ecota/etc/xml/demo_features.xml\n"
     " 4  absent                         /cust/cotalite/etc/xml/demo_features.xml\n"
     " 3  absent                         /odm/cust/etc/xml/demo_features.xml\n"
     " 2  overridden  regular file  171  /odm/etc/xml/demo_features.xml\n"
     " 1  overridden  regular file  177  /vendor/etc/xml/demo_features.xml\n"
     " 0  overridden  regular file  178  /system/global/xml/demo_features.xml\n",
     ""},
    {{"explain", "--media", "media/bootanimation/desc.txt"},
     0,
     std::string(kExplainHeader) +
     " 6  absent                        /data/cota/media/bootanimation/desc.txt\n"
     " 5  effective   regular file  31  /cust/ecota/media/bootanimation/desc.txt\n"
     " 4  absent                        /cust/cotalite/media/bootanimation/desc.txt\n"
     " 3  absent                        /odm/cust/media/bootanimation/desc.txt\n"
     " 2  absent                        /odm/media/bootanimation/desc.txt\n"
     " 1  overridden  regular file  32  /vendor/media/bootanimation/desc.txt\n"
     " 0  absent                        /system/global/media/bootanimation/desc.txt\n",
     ""},
    {{"--data-source", "vendor", "explain", "xml/carrier_overlay.xml"},
     1,
     std::string(kExplainHeader) +
     " 9  absent      /data/cota/xml/carrier_overlay.xml\n"
     " 8  absent      /cust_spec/xml/carrier_overlay.xml\n"
     " 7  absent      /data/cust/xml/carrier_overlay.xml\n"
     " 6  absent      /vt_oem/xml/carrier_overlay.xml\n"
     " 5  absent      /vt_odm/xml/carrier_overlay.xml\n"
     " 4  absent      /product/etc/xml/carrier_overlay.xml\n"
     " 3  absent      /odm/etc/xml/carrier_overlay.xml\n"
     " 2  absent      /vendor/etc/xml/carrier_overlay.xml\n"
     " 1  absent      /system/global/xml/carrier_overlay.xml\n"
     " 0  absent      /system/morvi/xml/carrier_overlay.xml\n",
     "veltocust: no directory holds xml/carrier_overlay.xml\n"},
};

TEST(ToolSampleDevice, ExplainWalksFromTheHighestPriorityDown) {
  for (const Case& c : kExplainCases) ExpectRun(kSampleDevice, c);
}

const Case kCotaCases[] = {
    // The sample carries /data/custom_cota.bin, so the carrier directory counts too.
    {{"cota-dirs"}, 0, "/odm/cust/etc\n/cust/cotalite/etc\n/cust/ecota/etc\n", ""},
    {{"--prop", "ro.config.region_phone_feature=true", "cota-dirs"}, 0, "/cust/cotalite/etc\n/cust/ecota/etc\n", ""},
    {{"--prop", "ro.config.region_phone_feature=True", "cota-dirs"},
     0,
     "/odm/cust/etc\n/cust/cotalite/etc\n/cust/ecota/etc\n",
     ""},
    {{"cota-dirs", "--data-source", "vendor"}, 0, "", "veltocust: the current policy names no COTA directories\n"},
};

TEST(ToolSampleDevice, CotaDirsFollowThePropertyAndThePolicy) {
  for (const Case& c : kCotaCases) ExpectRun(kSampleDevice, c);
}

constexpr const char* kVendorParaCopy =
    "path     /data/vendor/cota/para/apn/apns-conf.xml\n"
    "version  2.0.0\n"
    "exists   yes\n";

const Case kDownloadCases[] = {
    // 1.10.0 folds above 1.2.0: the vendor copy beats the COTA parameter directory.
    {{"download", "apn", "apn/apns-conf.xml"},
     0,
     "path     /vendor/etc/apn/apns-conf.xml\n"
     "version  1.10.0\n"
     "exists   yes\n",
     ""},
    {{"download", "--vendor", "apn", "apn/apns-conf.xml"}, 0, kVendorParaCopy, ""},
    {{"--data-source", "vendor", "download", "apn", "apn/apns-conf.xml"}, 0, kVendorParaCopy, ""},
    // No version file anywhere: every copy folds to 0 and the baseline stays.
    {{"download", "noversion", "apn/apns-conf.xml"},
     0,
     "path     /data/cota/para/apn/apns-conf.xml\n"
     "version  \"\"\n"
     "exists   yes\n",
     ""},
    {{"download", "apn", "apn/missing.xml"},
     1,
     "path     \"\"\n"
     "version  \"\"\n"
     "exists   no\n",
     "veltocust: no copy of apn/missing.xml exists\n"},
};

TEST(ToolSampleDevice, DownloadShowsTheChosenCopy) {
  for (const Case& c : kDownloadCases) ExpectRun(kSampleDevice, c);
}

const Case kPropertyCases[] = {
    {{"region"}, 0, "\"\"\n", ""},
    {{"--prop", "zel.config.optb=156", "region"}, 0, "cn\n", ""},
    {{"region", "--prop", "zel.sys.vendor=orange", "--prop", "zel.sys.country=btob"}, 0, "fr\n", ""},
    // A later --prop of the same key wins; an empty value unsets it.
    {{"--prop", "zel.sys.country=btob", "--prop", "zel.sys.country=de", "region"}, 0, "de\n", ""},
    {{"--prop", "zel.sys.country=de", "--prop", "zel.sys.country=", "region"}, 0, "\"\"\n", ""},
    {{"paths"},
     0,
     "system       /data/cota/para\n"
     "vendor       /data/vendor/cota/para\n"
     "data source  0 (system)\n",
     ""},
    {{"--data-source", "vendor", "paths"},
     0,
     "system       /data/cota/para\n"
     "vendor       /data/vendor/cota/para\n"
     "data source  1 (vendor)\n",
     ""},
    {{"--data-source", "-7", "paths"},
     0,
     "system       /data/cota/para\n"
     "vendor       /data/vendor/cota/para\n"
     "data source  -7 (system)\n",
     ""},
};

TEST(ToolSampleDevice, PropertiesAndDataSourceReachTheLibrary) {
  for (const Case& c : kPropertyCases) ExpectRun(kSampleDevice, c);
}

constexpr const char* kSamplePolicyLines =
    "[I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: "
    "/system/global:/vendor/etc:/odm/etc:/odm/cust/etc:/cust/cotalite/etc:/cust/ecota/etc:/data/cota";

// Each line of the library's log, as -vv shows it; without -v there is none
// (every case above expects an empty stderr).
TEST(ToolSampleDevice, VerboseTwiceShowsEveryLogLine) {
  ExpectRun(kSampleDevice,
            {{"-vv", "download", "apn", "apn/apns-conf.xml"},
             0,
             "path     /vendor/etc/apn/apns-conf.xml\n"
             "version  1.10.0\n"
             "exists   yes\n",
             ViewLine(kSampleDevice) +
             "[I] KyCustType is 0\n"
             "[I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: "
             "/system/global:/vendor/etc:/odm/etc:/odm/cust/etc:/cust/cotalite/etc:/cust/ecota/etc:/data/cota\n"
             "[I] KyCustType is 0\n"
             "[I] compare version version1 = 1010000, version2 = 1002000\n"
             "[D] use /vendor/etc/apn/apns-conf.xml[1.10.0] to replace /data/cota/para/apn/apns-conf.xml[1.2.0]\n"
             // The ODM copy ties with the vendor copy, which stays.
             "[I] compare version version1 = 1010000, version2 = 1010000\n"});
  ExpectRun(kSampleDevice, {{"--verbose", "--verbose", "--data-source", "vendor", "paths"},
                            0,
                            "system       /data/cota/para\n"
                            "vendor       /data/vendor/cota/para\n"
                            "data source  1 (vendor)\n",
                            ViewLine(kSampleDevice) +
                            "[I] KyCustType changed from 0 to 1\n"
                            "[I] KyCustType is 1\n"});
}

// -v: a line for each library call, with its arguments and the lines it
// logged, each once with its count; consecutive calls that logged the same
// are one line.
TEST(ToolSampleDevice, VerboseShowsALineForEachLibraryCall) {
  const std::string policy = kSamplePolicyLines;
  ExpectRun(kSampleDevice,
            {{"-v", "download", "apn", "apn/apns-conf.xml"},
             0,
             "path     /vendor/etc/apn/apns-conf.xml\n"
             "version  1.10.0\n"
             "exists   yes\n",
             ViewLine(kSampleDevice) +
             "veltocust: get_download_cfg_file(\"apn\", \"apn/apns-conf.xml\"): [I] KyCustType is 0 (2x); " + policy +
             "; [I] compare version version1 = 1010000, version2 = 1002000; "
             "[D] use /vendor/etc/apn/apns-conf.xml[1.10.0] to replace /data/cota/para/apn/apns-conf.xml[1.2.0]; "
             "[I] compare version version1 = 1010000, version2 = 1010000\n"});
  ExpectRun(kSampleDevice, {{"--verbose", "--data-source", "vendor", "paths"},
                            0,
                            "system       /data/cota/para\n"
                            "vendor       /data/vendor/cota/para\n"
                            "data source  1 (vendor)\n",
                            ViewLine(kSampleDevice) +
                            "veltocust: KyCustSetDataSourceType(1): [I] KyCustType changed from 0 to 1\n"
                            "veltocust: KyCustGetDataSourceType(): [I] KyCustType is 1\n"});
  // The walk of xml/ leaves no doubt which copy takes effect (docs/tool.md,
  // "The library is the only judge"): delta asks only for the list.
  ToolRun run = RunTool({"--root", kSampleDevice, "-v", "delta", "xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, ViewLine(kSampleDevice) + "veltocust: get_cfg_dir_list_type(CUST_TYPE_CONFIG): [I] KyCustType is 0; " +
                         policy + "\n");
  // Where it does leave doubt, a link in the layer, the library is asked.
  DeviceImage linked;
  linked.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/low:/high");
  linked.Write("low/a.xml", "low\n");
  linked.Write("high/real.xml", "high\n");
  linked.Link("high/a.xml", "real.xml");
  run = RunTool({"--root", linked.path(), "-v", "delta"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("veltocust: get_one_cfg_file(\"a.xml\", CUST_TYPE_CONFIG): "), std::string::npos) << run.err;
}

// -v folds consecutive calls of one function only where they logged the
// same lines: a call that logged others has a line of its own. delta asks
// the library for each path behind a link; the path too long for a lookup
// logs what the others do not.
TEST(ToolImage, VerboseFoldsOnlyCallsThatLoggedTheSameLines) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/low:/high");
  const std::string longName(125, 'l');
  for (const std::string& name : {std::string("a.xml"), std::string("b.xml"), longName}) {
    image.Write("low/" + name, "low\n");
    image.Link("high/" + name, "real.xml");
  }
  image.Write("high/real.xml", "high\n");
  ToolRun run = RunTool({"--root", image.path(), "-v", "delta"});
  EXPECT_EQ(run.status, 0);
  const std::string policy = "[I] KyCustType is 0; [I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: /low:/high";
  EXPECT_EQ(run.err, ViewLine(image.path()) + "veltocust: get_cfg_dir_list_type(CUST_TYPE_CONFIG): " + policy + "\n" +
                         "veltocust: get_one_cfg_file(\"a.xml\", CUST_TYPE_CONFIG) and 1 more call of it up to "
                         "get_one_cfg_file(\"b.xml\", CUST_TYPE_CONFIG), each: " + policy + "\n" +
                         "veltocust: get_one_cfg_file(\"" + longName + "\", CUST_TYPE_CONFIG): " + policy +
                         "; [E] failed to snprintf_s buf (2x)\n");
}

struct JsonCase {
  std::vector<std::string> args;
  int status;
  const char* json;
};

const JsonCase kJsonCases[] = {
    {{"--json", "dirs", "--data-source", "vendor", "--media"},
     0,
     R"({"type": "media", "dirs": [
          {"slot": 0, "dir": "/system/morvi"}, {"slot": 1, "dir": "/system/global"},
          {"slot": 2, "dir": "/vendor"}, {"slot": 3, "dir": "/odm"}, {"slot": 4, "dir": "/product"},
          {"slot": 5, "dir": "/vt_odm"}, {"slot": 6, "dir": "/vt_oem"}, {"slot": 7, "dir": "/data/cust"},
          {"slot": 8, "dir": "/cust_spec"}, {"slot": 9, "dir": "/data/cota"}]})"},
    {{"find", "xml/demo_features.xml", "--json"},
     0,
     R"({"path": "xml/demo_features.xml", "type": "config", "found": true,
         "file": "/data/cota/xml/demo_features.xml"})"},
    {{"--json", "find", "--media", "xml/missing.xml"},
     1,
     R"({"path": "xml/missing.xml", "type": "media", "found": false, "file": null})"},
    {{"--json", "find-all", "xml/carrier_overlay.xml"},
     0,
     R"({"path": "xml/carrier_overlay.xml", "type": "config", "files": [
          "/odm/cust/etc/xml/carrier_overlay.xml", "/cust/cotalite/etc/xml/carrier_overlay.xml",
          "/cust/ecota/etc/xml/carrier_overlay.xml"]})"},
    {{"--json", "explain", "xml/carrier_overlay.xml"},
     0,
     R"({"path": "xml/carrier_overlay.xml", "type": "config",
         "effective": "/cust/ecota/etc/xml/carrier_overlay.xml", "candidates": [
          {"slot": 6, "dir": "/data/cota", "candidate": "/data/cota/xml/carrier_overlay.xml", "state": "absent",
           "kind": null, "size": null, "link": false, "hidden_by": null, "same_file": false},
          {"slot": 5, "dir": "/cust/ecota/etc", "candidate": "/cust/ecota/etc/xml/carrier_overlay.xml",
           "state": "effective", "kind": "regular file", "size": 181, "link": false, "hidden_by": null,
           "same_file": false},
          {"slot": 4, "dir": "/cust/cotalite/etc", "candidate": "/cust/cotalite/etc/xml/carrier_overlay.xml",
           "state": "overridden", "kind": "regular file", "size": 188, "link": false,
           "hidden_by": "/cust/ecota/etc/xml/carrier_overlay.xml", "same_file": false},
          {"slot": 3, "dir": "/odm/cust/etc", "candidate": "/odm/cust/etc/xml/carrier_overlay.xml",
           "state": "overridden", "kind": "regular file", "size": 211, "link": false,
           "hidden_by": "/cust/cotalite/etc/xml/carrier_overlay.xml", "same_file": false},
          {"slot": 2, "dir": "/odm/etc", "candidate": "/odm/etc/xml/carrier_overlay.xml", "state": "absent",
           "kind": null, "size": null, "link": false, "hidden_by": null, "same_file": false},
          {"slot": 1, "dir": "/vendor/etc", "candidate": "/vendor/etc/xml/carrier_overlay.xml", "state": "absent",
           "kind": null, "size": null, "link": false, "hidden_by": null, "same_file": false},
          {"slot": 0, "dir": "/system/global", "candidate": "/system/global/xml/carrier_overlay.xml",
           "state": "absent", "kind": null, "size": null, "link": false, "hidden_by": null, "same_file": false}],
         "warning": null})"},
    {{"--json", "cota-dirs", "--prop", "ro.config.region_phone_feature=true"},
     0,
     R"({"dirs": ["/cust/cotalite/etc", "/cust/ecota/etc"]})"},
    {{"--json", "download", "--vendor", "apn", "apn/apns-conf.xml"},
     0,
     R"({"variant": "vendor", "verdir": "apn", "relpath": "apn/apns-conf.xml",
         "path": "/data/vendor/cota/para/apn/apns-conf.xml", "version": "2.0.0", "exists": true})"},
    {{"--json", "download", "apn", "apn/missing.xml"},
     1,
     R"({"variant": "system", "verdir": "apn", "relpath": "apn/missing.xml", "path": "", "version": "",
         "exists": false})"},
    {{"--json", "--prop", "zel.config.optb=376", "region"}, 0, R"({"region": "il"})"},
    {{"--json", "--data-source", "vendor", "paths"},
     0,
     R"({"system": "/data/cota/para", "vendor": "/data/vendor/cota/para", "data_source": 1})"},
};

// Scripts get the same answers as JSON, with no note on stderr.
TEST(ToolSampleDevice, JsonParsesBackToTheAnswer) {
  for (const JsonCase& c : kJsonCases) {
    SCOPED_TRACE(Describe(c.args));
    std::vector<std::string> args{"--root", kSampleDevice};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    EXPECT_EQ(json::parse(run.out), json::parse(c.json));
  }
}

// ---- Small images ----

// Policy text is taken byte for byte: what a person cannot see is quoted,
// and JSON stays valid whatever the bytes.
TEST(ToolImage, ShowsOddPolicyBytesVisiblyAndKeepsJsonValid) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", ":/odd\xff: /blank:/caf\xc3\xa9:/tab\there:/line\n");
  image.MakeDir("caf\xc3\xa9");  // one of them exists: the view is not plainly wrong
  ExpectRun(image.path(), {{"dirs"},
                           0,
                           " 0  \"\"\n"
                           " 1  \"/odd\\xff\"\n"
                           " 2  \" /blank\"\n"
                           " 3  /caf\xc3\xa9\n"
                           " 4  \"/tab\\there\"\n"
                           " 5  \"/line\\n\"\n",
                           ""});
  ToolRun run = RunTool({"--root", image.path(), "--json", "dirs"});
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  json dirs = json::parse(run.out).at("dirs");
  ASSERT_EQ(dirs.size(), 6u);
  EXPECT_EQ(dirs[0].at("dir"), "");
  EXPECT_EQ(dirs[1].at("dir"), "/odd\xef\xbf\xbd");  // U+FFFD for the stray byte
  EXPECT_EQ(dirs[3].at("dir"), "/caf\xc3\xa9");
  EXPECT_EQ(dirs[5].at("dir"), "/line\n");
}

struct Shown {
  const char* dir;
  const char* shown;  // as dirs prints it after the slot column
};

// What a person could not tell apart is quoted, with escapes; the rest is
// shown as it is.
constexpr Shown kShownDirs[] = {
    {"/plain", "/plain"},
    {"/trail ", "\"/trail \""},
    {" /lead", "\" /lead\""},
    {"/in side", "/in side"},
    {"/del\x7f", "\"/del\\x7f\""},
    {"/esc\x1b[31m", "\"/esc\\x1b[31m\""},
    {"/nel\xc2\x85", "\"/nel\\xc2\\x85\""},   // U+0085, a C1 control
    {"/csi\xc2\x9b", "\"/csi\\xc2\\x9b\""},   // U+009B, the C1 control sequence introducer
    {"/nbsp\xc2\xa0x", "/nbsp\xc2\xa0x"},    // U+00A0, printable
    {"/overlong\xc0\xaf", "\"/overlong\\xc0\\xaf\""},
    {"/quote\"back\\", "/quote\"back\\"},
    {"/cr\r", "\"/cr\\r\""},
};

TEST(ToolImage, QuotesWhatAPersonCouldNotSee) {
  std::string policy;
  std::string want;
  int slot = 0;
  for (const Shown& c : kShownDirs) {
    policy += (policy.empty() ? "" : ":") + std::string(c.dir);
    want += (slot < 10 ? " " : "") + std::to_string(slot) + "  " + c.shown + "\n";
    ++slot;
  }
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", policy);
  image.MakeDir("plain");
  ExpectRun(image.path(), {{"dirs"}, 0, want.c_str(), ""});
}

// Slot numbers stay right-aligned from slot 10 on, in every listing.
TEST(ToolImage, SlotNumbersFromTenOnKeepTheColumns) {
  DeviceImage image;
  std::string policy;
  for (int i = 0; i < 12; ++i) policy += (i == 0 ? "" : ":") + std::string("/d") + std::to_string(i);
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", policy);
  image.Write("d11/x.xml", "");
  image.Write("d9/x.xml", "");
  ToolRun run = RunTool({"--root", image.path(), "dirs"});
  EXPECT_NE(run.out.find(" 9  /d9\n10  /d10\n11  /d11\n"), std::string::npos) << run.out;
  run = RunTool({"--root", image.path(), "explain", "x.xml"});
  EXPECT_EQ(run.out.rfind(std::string(kExplainHeader) +
                          "11  effective   regular file  0  /d11/x.xml\n"
                          "10  absent                       /d10/x.xml\n"
                          " 9  identical   regular file  0  /d9/x.xml\n"
                          " 8  absent                       /d8/x.xml\n",
                          0),
            0u)
      << run.out;
}

TEST(ToolImage, OperandBytesThatAreNotUtf8KeepJsonValid) {
  DeviceImage image;
  ToolRun run = RunTool({"--root", image.path(), "--json", "find", "x\xc3(.xml"});
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  EXPECT_EQ(json::parse(run.out).at("path"), "x\xef\xbf\xbd(.xml");
}

// The recovery file is /tmp/cust_policy_dirs: the image's own tmp/ counts,
// and an image without one gets an empty /tmp.
TEST(ToolImage, UsesTheImagesOwnTmpOrAnEmptyOne) {
  DeviceImage withTmp;
  withTmp.Write("tmp/cust_policy_dirs", "/from/recovery:");
  withTmp.MakeDir("from/recovery");
  ExpectRun(withTmp.path(), {{"dirs"}, 0, " 0  /from/recovery\n", ""});
  DeviceImage withoutTmp;
  withoutTmp.MakeDir("system/morvi");
  ExpectRun(withoutTmp.path(), {{"dirs"}, 0, kDefaultPolicyDirs, ""});
}

// Android's /etc is a link to /system/etc: inside the sandbox it must point
// into the image, not at the host's /system/etc.
TEST(ToolImage, TopLevelLinksPointIntoTheImage) {
  DeviceImage image;
  image.Write("system/etc/x.xml", "<x/>");
  image.Link("etc", "/system/etc");
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/etc");
  ExpectRun(image.path(), {{"find", "x.xml"}, 0, "/etc/x.xml\n", ""});
}

TEST(ToolImage, TheEnvironmentPolicyReachesTheSandbox) {
  DeviceImage image;
  image.MakeDir("env/b");
  ExpectRun(image.path(), {{"dirs"}, 0, " 0  /env/a\n 1  /env/b\n", ""}, {"CUST_POLICY_DIRS=/env/a:/env/b:"});
}

// The same directory twice: both copies exist, only the higher slot is the
// answer; the lower is the very same file.
TEST(ToolImage, ExplainNamesOneEffectiveCopyForARepeatedDirectory) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/a:/b:/a");
  image.Write("a/f.txt", "a");
  ExpectRun(image.path(), {{"explain", "f.txt"},
                           0,
                           std::string(kExplainHeader) +
                           " 2  effective   regular file  1  /a/f.txt\n"
                           " 1  absent                       /b/f.txt\n"
                           " 0  identical   regular file  1  /a/f.txt\n",
                           ""});
}

// The sandboxed run gets the operands after "--": one that looks like an option stays an operand.
TEST(ToolImage, AnOperandStartingWithADashSurvivesTheSandbox) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/a");
  image.Write("a/-dash.xml", "");
  ExpectRun(image.path(), {{"find", "--", "-dash.xml"}, 0, "/a/-dash.xml\n", ""});
}

// Nothing of the host is mixed into the view: the image's own /usr, /lib
// and /proc are just its folders, which a policy may name.
TEST(ToolImage, TheImagesOwnUsrIsJustAFolderOfIt) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/usr/etc:/lib:/proc");
  image.Write("usr/etc/a.xml", "");
  image.Write("proc/b.xml", "");
  ExpectRun(image.path(), {{"find", "a.xml"}, 0, "/usr/etc/a.xml\n", ""});
  ExpectRun(image.path(), {{"find", "b.xml"}, 0, "/proc/b.xml\n", ""});
  ExpectRun(image.path(), {{"find", "libc.so.6"}, 1, "", "veltocust: no directory holds libc.so.6\n"});
}

// -v shows the library's lines escaped as the answers are: a policy text
// can hold terminal control sequences.
TEST(ToolImage, VerboseLinesEscapeControlBytes) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/a\x1b]0;owned\x07:/b\\c\n");
  image.MakeDir("a\x1b]0;owned\x07");
  ToolRun run = RunTool({"--root", image.path(), "-vv", "dirs"});
  EXPECT_EQ(run.out, " 0  \"/a\\x1b]0;owned\\x07\"\n 1  \"/b\\\\c\\n\"\n");
  EXPECT_EQ(run.err,
            ViewLine(image.path()) +
            "[I] KyCustType is 0\n"
            "[I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: /a\\x1b]0;owned\\x07:/b\\\\c\\n\n");
  EXPECT_EQ(run.status, 0);
  // A call's line escapes its arguments and its lines alike.
  run = RunTool({"--root", image.path(), "-v", "find", "x\x1b[2J\".xml"});
  EXPECT_EQ(run.err,
            ViewLine(image.path()) +
            "veltocust: get_one_cfg_file(\"x\\x1b[2J\\\".xml\", CUST_TYPE_CONFIG): [I] KyCustType is 0; "
            "[I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: /a\\x1b]0;owned\\x07:/b\\\\c\\n\n"
            "veltocust: no directory holds \"x\\x1b[2J\\\".xml\"\n");
  EXPECT_EQ(run.status, 1);
}

// The tool's own files are carried into the sandbox apart from the image,
// so an image folder with the same top-level name as the tool's own (tmp/
// for a build under /tmp, say) neither hides them nor is refused.
TEST(ToolImage, RunsWhenTheImageHasAFolderNamedLikeTheToolsOwn) {
  std::string tool = kTool;
  std::string top = tool.substr(1, tool.find('/', 1) - 1);
  DeviceImage image;
  image.MakeDir(top);
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/from/image");
  image.MakeDir("from/image");
  ToolRun run = RunTool({"--root", image.path(), "dirs"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " 0  /from/image\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace vctool_test
