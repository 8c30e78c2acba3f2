// Finding the copy of a file that takes effect, and every copy.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::FileList;
using vctest::kError;
using vctest::LogCapture;
using vctest::ScopedEnv;

namespace {

// Collects up to the first null slot and then requires every later slot to be null, so a list with
// a gap fails here instead of looking merely shorter.
std::vector<std::string> Copies(const CfgFileList* files) {
  std::vector<std::string> copies;
  int slot = 0;
  for (; slot < CFG_DIR_MAX && files->paths[slot] != nullptr; ++slot) copies.emplace_back(files->paths[slot]);
  for (; slot < CFG_DIR_MAX; ++slot) EXPECT_EQ(files->paths[slot], nullptr) << "gap before slot " << slot;
  return copies;
}

std::string ThirtyTwoDirPolicy() {
  std::string policy;
  // Gives "/data/d0:/data/d1" and so on, one directory for each slot, so the last one lands in the
  // highest slot.
  for (int k = 0; k < CFG_DIR_MAX; ++k) policy += (k ? ":/data/d" : "/data/d") + std::to_string(k);
  return policy;
}

}  // namespace

TEST(Lookup, HighestPriorityCopyWinsAndAllCopiesComeInOrder) {
  struct Case {
    const char* name;
    const char* policy;  // null: the default policy
    std::vector<std::string> entries;  // files, or folders when ending in '/'
    const char* suffix;
    int type;
    const char* wantOne;  // null: not found
    std::vector<std::string> wantAll;
  };
  const std::string thirtyTwo = ThirtyTwoDirPolicy();
  // Slots follow the order of the policy and the last match wins, so wantOne is always the last
  // element of wantAll, or null when that is empty.
  const Case cases[] = {
      {"default policy, /data/cota overrides /vendor/etc", nullptr,
       {"/vendor/etc/xml/example.xml", "/data/cota/xml/example.xml"}, "xml/example.xml", CUST_TYPE_CONFIG,
       "/data/cota/xml/example.xml", {"/vendor/etc/xml/example.xml", "/data/cota/xml/example.xml"}},
      {"default policy, one copy", nullptr, {"/odm/etc/a.xml"}, "a.xml", CUST_TYPE_CONFIG, "/odm/etc/a.xml",
       {"/odm/etc/a.xml"}},
      {"nowhere", nullptr, {}, "xml/example.xml", CUST_TYPE_CONFIG, nullptr, {}},
      {"an empty directory string gives /{suffix}", ":/data/x", {"/probe.xml"}, "probe.xml", CUST_TYPE_CONFIG,
       "/probe.xml", {"/probe.xml"}},
      {"a folder matches as well as a file", "/data/a:/data/b", {"/data/a/xml/", "/data/b/xml"}, "xml",
       CUST_TYPE_CONFIG, "/data/b/xml", {"/data/a/xml", "/data/b/xml"}},
      {"an empty suffix matches every existing folder", "/data/a:/data/none:/data/b", {"/data/a/", "/data/b/"}, "",
       CUST_TYPE_CONFIG, "/data/b/", {"/data/a/", "/data/b/"}},
      {"a leading slash gives // and is tested as it is", "/data/a", {"/data/a/x.xml"}, "/x.xml", CUST_TYPE_CONFIG,
       "/data/a//x.xml", {"/data/a//x.xml"}},
      {"slot 31 overrides slot 0", thirtyTwo.c_str(), {"/data/d0/f", "/data/d31/f", "/data/d7/f"}, "f",
       CUST_TYPE_CONFIG, "/data/d31/f", {"/data/d0/f", "/data/d7/f", "/data/d31/f"}},
      {"media looks beside the etc folders", nullptr, {"/vendor/media/ring.ogg", "/vendor/etc/media/ring.ogg"},
       "media/ring.ogg", CUST_TYPE_MEDIA, "/vendor/media/ring.ogg", {"/vendor/media/ring.ogg"}},
      {"config does not", nullptr, {"/vendor/media/ring.ogg"}, "media/ring.ogg", CUST_TYPE_CONFIG, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CUST_POLICY_DIRS", c.policy);
    for (const std::string& entry : c.entries) {
      // A trailing slash in an entry only marks it as a folder; it is cut off before the path is
      // made, and again before it is removed.
      if (entry.back() == '/') {
        vctest::MakeDeviceDir(entry.substr(0, entry.size() - 1));
      } else {
        vctest::WriteDeviceFile(entry, "x");
      }
    }
    char buf[CFG_PATH_MAX];
    // The fill shows that a failed lookup itself sets the buffer to "", as expected below.
    std::memset(buf, 'z', sizeof(buf));
    char* found = get_one_cfg_file(c.suffix, c.type, buf);
    if (c.wantOne == nullptr) {
      EXPECT_EQ(found, nullptr);
      EXPECT_STREQ(buf, "");
    } else {
      EXPECT_EQ(found, buf);
      EXPECT_STREQ(buf, c.wantOne);
    }
    FileList files(get_cfg_files(c.suffix, c.type));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(Copies(files.get()), c.wantAll);
    // Cases share paths such as /vendor/media/ring.ogg, so a copy left behind could change the
    // result of a later case. std::remove also deletes an empty folder.
    for (const std::string& entry : c.entries) {
      std::string path = entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry;
      std::remove(path.c_str());
    }
  }
}

TEST(Lookup, CandidatesOverTheLimitAreSkippedAndTheRestTried) {
  const std::string suffix = "f.xml";
  struct Case {
    size_t candidateLength;
    bool longOneTested;
  };
  // 127 characters is the longest candidate that is still tested, and 128 the first that is
  // skipped.
  const Case cases[] = {{127, true}, {128, false}};
  for (const Case& c : cases) {
    // For 127 the name gets 127 - 6 - 1 - 5 = 115 letters, so the directory has 121 characters,
    // and the slash and "f.xml" bring the candidate to 127.
    SCOPED_TRACE(c.candidateLength);
    // {dir}/f.xml of exactly candidateLength characters, in the highest slot.
    std::string longDir = "/data/" + std::string(c.candidateLength - std::strlen("/data/") - 1 - suffix.size(), 'l');
    ASSERT_EQ(longDir.size() + 1 + suffix.size(), c.candidateLength);
    std::string policy = "/data/short:" + longDir;
    ScopedEnv env("CUST_POLICY_DIRS", policy.c_str());
    vctest::WriteDeviceFile("/data/short/" + suffix, "x");
    vctest::WriteDeviceFile(longDir + "/" + suffix, "x");
    LogCapture log;
    char buf[CFG_PATH_MAX];
    ASSERT_NE(get_one_cfg_file(suffix.c_str(), CUST_TYPE_CONFIG, buf), nullptr);
    // The long directory comes last in the policy and would win if it were tested. When it is
    // skipped, the search must go on to /data/short and not give up.
    EXPECT_EQ(std::string(buf), c.longOneTested ? longDir + "/" + suffix : "/data/short/" + suffix);
    FileList files(get_cfg_files(suffix.c_str(), CUST_TYPE_CONFIG));
    ASSERT_NE(files, nullptr);
    std::vector<std::string> want = {"/data/short/" + suffix};
    if (c.longOneTested) want.push_back(longDir + "/" + suffix);
    EXPECT_EQ(Copies(files.get()), want);
    // One error comes from get_one_cfg_file and one from get_cfg_files, since each composes the
    // long candidate once.
    EXPECT_EQ(log.Count(kError, "failed to snprintf_s buf"), c.longOneTested ? 0 : 2);
  }
}

TEST(Lookup, NullArgumentsAreRefusedWithAnError) {
  LogCapture log;
  // The old content shows that the buffer is cleared even when the call is refused for its null
  // suffix.
  char buf[CFG_PATH_MAX] = "stale";
  EXPECT_EQ(get_one_cfg_file(nullptr, CUST_TYPE_CONFIG, buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(get_one_cfg_file("a.xml", CUST_TYPE_CONFIG, nullptr), nullptr);
  // A null suffix and a null buffer are reported with the same message, hence two.
  EXPECT_EQ(log.Count(kError, "get_one_cfg_file: pathSuffix or buf is nullptr"), 2);
  EXPECT_EQ(get_cfg_files(nullptr, CUST_TYPE_CONFIG), nullptr);
  EXPECT_TRUE(log.Has(kError, "get_cfg_files: pathSuffix is nullptr"));
  // Has no result to check; the call only has to return.
  FreeCfgFileList(nullptr);
}

TEST(Lookup, EachCallSeesTheFileSystemAsItIsNow) {
  char buf[CFG_PATH_MAX];
  EXPECT_EQ(get_one_cfg_file("late.xml", CUST_TYPE_CONFIG, buf), nullptr);
  vctest::WriteDeviceFile("/product/etc/late.xml", "x");
  EXPECT_STREQ(get_one_cfg_file("late.xml", CUST_TYPE_CONFIG, buf), "/product/etc/late.xml");
  // The policy file is written between two lookups, so a directory list kept from the earlier call
  // would miss /data/new. The copy in /product/etc still exists, but /data/new stands later in the
  // policy and wins.
  vctest::WriteDeviceFile("/data/cota/cota_cfg/cust_policy_dirs.cfg", "/product/etc:/data/new");
  vctest::WriteDeviceFile("/data/new/late.xml", "x");
  EXPECT_STREQ(get_one_cfg_file("late.xml", CUST_TYPE_CONFIG, buf), "/data/new/late.xml");
}
