// The directory list: which policy source wins, and how its text becomes
// at most 32 directory slots.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::DirList;
using vctest::kDebug;
using vctest::kError;
using vctest::kInfo;
using vctest::LogCapture;
using vctest::ScopedEnv;
using vctest::ScopedValue;
using vctest::WriteDeviceFile;

namespace {

// The order is part of the expectation, since slots are compared by position. The same ten
// directories appear in kDefaultError, so the two must change together.
const std::vector<std::string> kDefaultDirs = {"/system/morvi", "/system/global", "/vendor/etc", "/odm/etc",
                                               "/product/etc",  "/vt_odm",         "/vt_oem",     "/data/cust",
                                               "/cust_spec",    "/data/cota"};

const char kDefaultError[] =
    "env CUST_POLICY_DIRS not set, use default: /system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:"
    "/vt_odm:/vt_oem:/data/cust:/cust_spec:/data/cota";

// The non-null slots, after checking that they run without a gap.
std::vector<std::string> Dirs(const CfgDirList* list) {
  // Stops at the first null slot, then requires null in the remaining ones, so a hole in the
  // middle fails here instead of passing as a short list.
  std::vector<std::string> dirs;
  int slot = 0;
  for (; slot < CFG_DIR_MAX && list->dirs[slot] != nullptr; ++slot) dirs.emplace_back(list->dirs[slot]);
  for (; slot < CFG_DIR_MAX; ++slot) EXPECT_EQ(list->dirs[slot], nullptr) << "gap before slot " << slot;
  return dirs;
}

// Fetches a list, checks its layout and returns copies of its directories, which stay valid after
// the list is released on return.
std::vector<std::string> DirsOf(int type) {
  DirList list(get_cfg_dir_list_type(type));
  // ADD_FAILURE with a return, because a gtest ASSERT can't be used in a function that returns a
  // value.
  if (list == nullptr) {
    ADD_FAILURE() << "no list";
    return {};
  }
  // Compares pointers, not text: the first directory must start at the very beginning of the block
  // the list owns. This holds even when that directory is empty, as for the text "::/x".
  EXPECT_EQ(list->dirs[0], list->policyText);
  return Dirs(list.get());
}

// The default policy has no entry here; a test reaches it by providing none of these.
enum class Source { kCota, kEnv, kRecovery };

// Puts text where the given source is looked up and cleans nothing up. Callers remove the two
// files and guard the environment variable themselves, or a higher source left over from an
// earlier case would win.
void Provide(Source source, const std::string& text) {
  switch (source) {
    case Source::kCota: WriteDeviceFile(vctest::kCotaPolicyFile, text); break;
    case Source::kEnv: setenv("CUST_POLICY_DIRS", text.c_str(), 1); break;
    case Source::kRecovery: WriteDeviceFile(vctest::kRecoveryPolicyFile, text); break;
  }
}

}  // namespace

// Calls twice because the policy is worked out afresh each time: a result kept from the first call
// would leave the counts below at half.
TEST(DirList, DefaultPolicyEveryCallWithItsError) {
  LogCapture log;
  for (int call = 0; call < 2; ++call) {
    DirList list(get_cfg_dir_list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Dirs(list.get()), kDefaultDirs);
    EXPECT_STREQ(list->dirs[0], "/system/morvi");
    EXPECT_STREQ(list->dirs[9], "/data/cota");
  }
  EXPECT_EQ(log.Count(kError, kDefaultError), 2);
  EXPECT_EQ(log.Count(kInfo, "no cota live update cust policy found"), 2);
  EXPECT_EQ(log.Count(kError, "open file error"), 4);  // the COTA file and the recovery file, twice
  EXPECT_EQ(log.Count(kInfo, "GetCfgDirRealPolicyValue: custPolicyDirs: "), 2);
}

TEST(DirList, SourcePrecedenceCotaThenEnvThenRecoveryThenDefault) {
  struct Case {
    bool cota;
    const char* env;  // null: unset
    bool recovery;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {true, "/from/env", true, {"/from/cota"}},
      {false, "/from/env", true, {"/from/env"}},
      {false, nullptr, true, {"/from/recovery"}},
      {false, nullptr, false, kDefaultDirs},
      {true, nullptr, false, {"/from/cota"}},
      // Set but empty gives no text: the next source wins.
      {false, "", true, {"/from/recovery"}},
      {false, "", false, kDefaultDirs},
  };
  for (const Case& c : cases) {
    // The quotes keep an empty value apart from an unset one in the trace. The null test must come
    // first, as a std::string can't be built from a null pointer.
    const std::string envText = c.env != nullptr ? "'" + std::string(c.env) + "'" : "unset";
    SCOPED_TRACE(testing::Message() << "cota " << c.cota << " env " << envText << " recovery " << c.recovery);
    // Files outlast the loop turn that wrote them, so both go before the case puts back the ones
    // it wants.
    std::remove(vctest::kCotaPolicyFile);
    std::remove(vctest::kRecoveryPolicyFile);
    ScopedEnv env("CUST_POLICY_DIRS", c.env);
    if (c.cota) Provide(Source::kCota, "/from/cota");
    if (c.recovery) Provide(Source::kRecovery, "/from/recovery");
    LogCapture log;
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), c.want);
    EXPECT_EQ(log.Has(kInfo, "GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: /from/cota"), c.cota);
    EXPECT_EQ(log.Has(kInfo, "no cota live update cust policy found"), !c.cota);
    // The error line must appear exactly when the default list is the expected answer, including
    // the case where the variable is set but empty.
    EXPECT_EQ(log.Has(kError, kDefaultError), c.want == kDefaultDirs);
  }
}

// A trailing ':' would otherwise open one more, empty directory. The COTA text is split as it
// stands, so "/a:/b:" gives three slots from there and two from the other sources.
TEST(DirList, TextBecomesSlotsOneTrailingColonTrimmedExceptFromCota) {
  struct Case {
    Source source;
    const char* text;
    std::vector<std::string> want;
    bool trimmed;
  };
  // At most one ':' is trimmed: "/a::" becomes "/a:", which splits into "/a" and an empty
  // directory. A lone ":" from the environment becomes empty text and gives one empty slot, while
  // the same text from COTA gives two. Spaces and a final newline stay part of the directory name.
  const Case cases[] = {
      {Source::kEnv, "/a:/b:", {"/a", "/b"}, true},
      {Source::kRecovery, "/a:/b:", {"/a", "/b"}, true},
      {Source::kCota, "/a:/b:", {"/a", "/b", ""}, false},
      {Source::kEnv, "/a::", {"/a", ""}, true},
      {Source::kEnv, ":", {""}, true},
      {Source::kEnv, "::/x", {"", "", "/x"}, false},
      {Source::kEnv, " /a : /b ", {" /a ", " /b "}, false},
      {Source::kCota, "/a:/b\n", {"/a", "/b\n"}, false},
      {Source::kRecovery, "/r1:/r2\n", {"/r1", "/r2\n"}, false},
      {Source::kCota, ":", {"", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.source) << " text '" << c.text << "'");
    std::remove(vctest::kCotaPolicyFile);
    std::remove(vctest::kRecoveryPolicyFile);
    // Unset before Provide runs, so that a recovery case doesn't meet an environment text from an
    // earlier turn, which would rank above it.
    ScopedEnv env("CUST_POLICY_DIRS", nullptr);
    Provide(c.source, c.text);
    LogCapture log;
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), c.want);
    EXPECT_EQ(log.Has(kDebug, "trim last ch"), c.trimmed);
    // Text that is empty only after trimming still counts as found, unlike a variable that was
    // empty from the start.
    EXPECT_FALSE(log.Has(kError, kDefaultError));
  }
}

// The split writes into its text, so it must work on a copy. Cutting in place would change what
// getenv returns to the rest of the process, and would shorten the default for later calls.
TEST(DirList, TrimCutsTheCopyNeverTheEnvironmentOrTheDefault) {
  {
    ScopedEnv env("CUST_POLICY_DIRS", "/a:");
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), (std::vector<std::string>{"/a"}));
    EXPECT_STREQ(std::getenv("CUST_POLICY_DIRS"), "/a:");
  }
  static const char kDefault[] = "/x:/y:";
  ScopedValue<const char*> policy(DEFAULT_CFG_DIR_POLICY, kDefault);
  EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_STREQ(DEFAULT_CFG_DIR_POLICY, "/x:/y:");
}

TEST(DirList, FileSizeLimits) {
  struct Case {
    const char* file;
    size_t bytes;
    bool accepted;
    const char* refusal;
  };
  // The limit is exclusive: a file of 4095 bytes passes and one of 4096 is refused for COTA, with
  // 511 and 512 as the same pair for recovery. An empty file is refused too.
  const Case cases[] = {
      {vctest::kCotaPolicyFile, 4095, true, nullptr},
      {vctest::kCotaPolicyFile, 4096, false, "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 4096, 4096"},
      {vctest::kCotaPolicyFile, 0, false, "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 0, 4096"},
      {vctest::kRecoveryPolicyFile, 511, true, nullptr},
      {vctest::kRecoveryPolicyFile, 512, false, "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 512, 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.bytes);
    std::remove(vctest::kCotaPolicyFile);
    std::remove(vctest::kRecoveryPolicyFile);
    // Builds one directory name of exactly c.bytes characters. Zero is handled apart because
    // c.bytes is unsigned, and taking one from it would wrap to a huge length.
    std::string text = c.bytes == 0 ? "" : "/" + std::string(c.bytes - 1, 'd');
    WriteDeviceFile(c.file, text);
    LogCapture log;
    std::vector<std::string> dirs = DirsOf(CUST_TYPE_CONFIG);
    // Without a ':' the whole file must come back as a single directory, so a lost last byte would
    // show. A refused file doesn't fail the call: the search goes on and ends at the default.
    if (c.accepted) {
      EXPECT_EQ(dirs, std::vector<std::string>{text});
    } else {
      EXPECT_EQ(dirs, kDefaultDirs);
      EXPECT_TRUE(log.Has(kError, c.refusal));
    }
  }
}

// /d0 to /d31 fill the 32 slots and the rest is dropped without an error. Checking slot 31 also
// shows that /d31 ends at its own ':' instead of swallowing the remaining text.
TEST(DirList, FortyDirectoriesGiveTheFirstThirtyTwo) {
  std::string policy;
  for (int k = 0; k < 40; ++k) policy += "/d" + std::to_string(k) + ":";
  ScopedEnv env("CUST_POLICY_DIRS", policy.c_str());
  DirList list(get_cfg_dir_list());
  ASSERT_NE(list, nullptr);
  for (int k = 0; k < CFG_DIR_MAX; ++k) EXPECT_EQ(list->dirs[k], "/d" + std::to_string(k));
  EXPECT_STREQ(list->dirs[31], "/d31");
}

// The split finds its ':' many bytes at a time: a ':' must count wherever it
// falls against those blocks, at the text's first and last bytes and next
// to another ':'.
TEST(DirList, SplitsAtEveryColonWhereverItFalls) {
  // A plain byte-by-byte model of the split for environment text, against which the library's
  // answers are compared.
  auto expected = [](std::string text) {
    if (!text.empty() && text.back() == ':') text.pop_back();
    // Starts with one empty directory, so text left empty by the trim still gives one slot, as the
    // library does for ":".
    std::vector<std::string> dirs(1);
    for (char c : text) {
      if (c != ':') {
        dirs.back() += c;
      } else if (dirs.size() == CFG_DIR_MAX) {
        // The ':' after the 32nd directory ends that directory and the split together.
        break;
      } else {
        dirs.emplace_back();
      }
    }
    return dirs;
  };
  std::vector<std::string> texts;
  // Puts a single ':' at each position of each length from 1 to 40, which gives 820 texts.
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = ':';
      texts.push_back(text);
    }
  }
  // Lengths just below, at and above 16 and 32, where a search in blocks changes over to its
  // remainder.
  for (size_t length : {15, 16, 17, 31, 32, 33}) {
    for (size_t first = 0; first < length; ++first) {
      // Starting right after the first ':' makes adjacent pairs part of the set for each position
      // that has a successor; the step of 3 then thins out the wider distances.
      for (size_t second = first + 1; second < length; second += 3) {
        std::string text(length, 'b');
        text[first] = text[second] = ':';
        texts.push_back(text);
      }
    }
  }
  texts.push_back(std::string(40, ':'));
  // The 31 colons fill slots 0 to 30 with empty directories, so "/last" lands in slot 31, and the
  // ':' behind it must still cut off "/beyond".
  texts.push_back(std::string(31, ':') + "/last:/beyond");
  for (const std::string& text : texts) {
    SCOPED_TRACE("text '" + text + "'");
    ScopedEnv env("CUST_POLICY_DIRS", text.c_str());
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), expected(text));
  }
}

TEST(DirList, MediaTypeCutsOnlyATrailingEtc) {
  struct Case {
    const char* policy;
    const char* suffix;
    int type;
    std::vector<std::string> want;
  };
  // The expected answers fit a rule where the first occurrence of the suffix must also be the end
  // of the text and not its start. "/vendor/etc" is cut; "/x/etc/y/etc" and "/etcx/etc" stay whole
  // because an earlier occurrence comes first, and "/etc" stays because nothing would be left. A
  // final slash prevents the cut too. Type 2 behaves like the config type.
  const Case cases[] = {
      {"/vendor/etc:/etc:/etc/etc:/x/etc/y/etc:/system/global:/etcx/etc", "/etc", CUST_TYPE_MEDIA,
       {"/vendor", "/etc", "/etc/etc", "/x/etc/y/etc", "/system/global", "/etcx/etc"}},
      {"/vendor/etc:/odm/etc", "/etc", CUST_TYPE_CONFIG, {"/vendor/etc", "/odm/etc"}},
      {"/vendor/etc:/odm/etc", "/etc", 2, {"/vendor/etc", "/odm/etc"}},
      {"/vendor/conf:/vendor/etc:/conf", "/conf", CUST_TYPE_MEDIA, {"/vendor", "/vendor/etc", "/conf"}},
      {"/vendor/etc/", "/etc", CUST_TYPE_MEDIA, {"/vendor/etc/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.policy << " suffix " << c.suffix << " type " << c.type);
    ScopedEnv env("CUST_POLICY_DIRS", c.policy);
    ScopedValue<const char*> suffix(CFG_SUFFIX, c.suffix);
    EXPECT_EQ(DirsOf(c.type), c.want);
  }
}

TEST(DirList, DataSourceOneReadsTheVendorCotaFile) {
  // Both files exist throughout, with different text, so reading the wrong one shows in the
  // answer.
  WriteDeviceFile(vctest::kCotaPolicyFile, "/system/cota");
  WriteDeviceFile(vctest::kVendorCotaPolicyFile, "/vendor/cota");
  struct Case {
    int type;
    const char* want;
  };
  // Only the value 1 selects the vendor file; 2 and -1 get the system one, the same as 0.
  const Case cases[] = {{0, "/system/cota"}, {1, "/vendor/cota"}, {2, "/system/cota"}, {-1, "/system/cota"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    vctest::ScopedDataSource source(c.type);
    LogCapture log;
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{c.want});
    EXPECT_TRUE(log.Has(kInfo, "KyCustType is " + std::to_string(c.type)));
  }
}

TEST(DirList, ReadsTheCurrentValuesOfRepointedVariables) {
  // These files stay in place for the whole test and have no effect until a variable points at
  // them.
  WriteDeviceFile("/data/alt/cota.cfg", "/alt/cota");
  WriteDeviceFile("/data/alt/recovery", "/alt/recovery");
  {
    ScopedValue<const char*> cota(COTA_LIVE_UPDATE_CUST_DIRS_PATH, "/data/alt/cota.cfg");
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/alt/cota"});
  }
  {
    // The vendor file likewise, with a decoy where it used to point.
    WriteDeviceFile(vctest::kVendorCotaPolicyFile, "/vendor/cota/as/built");
    WriteDeviceFile("/data/alt/vendor-cota.cfg", "/alt/vendor/cota");
    vctest::ScopedDataSource vendor(1);
    ScopedValue<const char*> cota(COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH, "/data/alt/vendor-cota.cfg");
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/alt/vendor/cota"});
    std::remove(vctest::kVendorCotaPolicyFile);
  }
  {
    // With no COTA file at the current path and no environment text, the lookup gets as far as
    // recovery. Once MY_POLICY_DIRS is set and named below, it wins although the recovery path is
    // still repointed.
    ScopedValue<const char*> recovery(RECOVERY_CUST_DIRS_PATH, "/data/alt/recovery");
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/alt/recovery"});
    ScopedEnv own("MY_POLICY_DIRS", "/alt/env");
    ScopedValue<const char*> name(ENV_CUST_POLICY_DIRS, "MY_POLICY_DIRS");
    // A decoy under the usual name: finding it would mean the library had the variable's name
    // built in.
    ScopedEnv ignored("CUST_POLICY_DIRS", "/not/this");
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/alt/env"});
  }
  {
    // MY_POLICY_DIRS itself is no longer set here, so the default applies, and the error must give
    // the name being looked up now.
    ScopedValue<const char*> name(ENV_CUST_POLICY_DIRS, "MY_POLICY_DIRS");
    LogCapture log;
    EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), kDefaultDirs);
    EXPECT_TRUE(log.Has(kError, std::string("env MY_POLICY_DIRS not set, use default: ") + DEFAULT_CFG_DIR_POLICY));
  }
}

// Each step changes one source between two calls. The last one leaves "/second" in the
// environment, so the new COTA file has to win by rank.
TEST(DirList, NothingIsCachedBetweenCalls) {
  ScopedEnv env("CUST_POLICY_DIRS", "/first");
  EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/first"});
  setenv("CUST_POLICY_DIRS", "/second", 1);
  EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/second"});
  WriteDeviceFile(vctest::kCotaPolicyFile, "/live/update");
  EXPECT_EQ(DirsOf(CUST_TYPE_CONFIG), std::vector<std::string>{"/live/update"});
}

TEST(DirList, FreeAcceptsNull) {
  free_cfg_dir_list(nullptr);
  // A normal call afterwards shows that the null release left the library usable.
  DirList list(get_cfg_dir_list());
  EXPECT_NE(list, nullptr);
}
