// Plain char is signed on x86-64 and unsigned on 64-bit Arm. Bytes from 0x80
// up must mean the same on both: they are never blanks and never digits, so
// version-file trimming and version folding treat them as ordinary text.
// This file is built as it comes on each architecture and once more with
// the other signedness forced (VELTOCUST_FORCED_CHAR_SIGNEDNESS).
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "download/download_internal.h"
#include "log_capture.h"
#include "veltocust.h"

using veltocust::GetDigitVersion;
using veltocust::GetFileInfo;
using vctest::kError;
using vctest::LogCapture;
using vctest::ScopedEnv;
using vctest::WriteDeviceFile;

namespace {

// Separate literals keep a hex escape from swallowing the digits after it.
const std::string kNbsp = "\xA0";         // Latin-1 no-break space
const std::string kUtf8Nbsp = "\xC2\xA0";  // the same in UTF-8
const std::string kUtf8EmSpace = "\xE2\x80\x83";
const std::string kNel = "\x85";           // Latin-1 next line
const std::string kHigh = "\xFF";
const std::string kSuperscript1 = "\xB9";  // a Latin-1 "digit" sign
const std::string kLowest = "\x80";

#ifdef VELTOCUST_FORCED_CHAR_SIGNEDNESS
TEST(CharSignedness, BuiltWithTheForcedSignedness) {
  // The forced variant proves nothing unless the flag reached the compiler.
  EXPECT_EQ(std::is_signed<char>::value, VELTOCUST_FORCED_CHAR_SIGNEDNESS == 1);
}
#endif

constexpr const char* kDir = "/data/cota/para";
constexpr const char* kVerDir = "ver";
constexpr const char* kRelPath = "xml/a.xml";
constexpr const char* kVersionFile = "/data/cota/para/ver/version.txt";

struct VersionFile {
  std::string content;
  std::string want;  // the version read
};

TEST(CharSignedness, VersionLinesKeepHighBytesNextToBlanks) {
  const std::vector<VersionFile> cases = {
      // Only the six ASCII blanks are trimmed; a high byte beside them stays.
      {"version=" + kNbsp + "1.2\n", kNbsp + "1.2"},
      {"version=1.2" + kNbsp + "\n", "1.2" + kNbsp},
      {"version= \t" + kNel + "\t \n", kNel},
      {"version =" + kUtf8Nbsp + "7 " + kUtf8EmSpace + " \r\n", kUtf8Nbsp + "7 " + kUtf8EmSpace},
      {"version=" + kHigh + kLowest + "\n", kHigh + kLowest},
      // A key with a high byte beside it is some other key: the next line wins.
      {kNbsp + "version=1\nversion=2\n", "2"},
      {"version" + kNbsp + " =1\nversion=3\n", "3"},
      {" " + kHigh + " version=1\n version \t= 4\n", "4"},
  };
  WriteDeviceFile(std::string(kDir) + "/" + kRelPath, "payload");
  for (const VersionFile& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    WriteDeviceFile(kVersionFile, c.content);
    _cota_file_info info;
    GetFileInfo(kDir, kVerDir, kRelPath, &info);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(std::string(info.version), c.want);
  }
}

TEST(CharSignedness, ValueOfOnlyAHighByteIsNotEmpty) {
  // Were the byte taken for a blank, the line would be refused as
  // "invalid key or value".
  WriteDeviceFile(std::string(kDir) + "/" + kRelPath, "payload");
  WriteDeviceFile(kVersionFile, "version=" + kNbsp + "\n");
  LogCapture log;
  _cota_file_info info;
  GetFileInfo(kDir, kVerDir, kRelPath, &info);
  EXPECT_EQ(std::string(info.version), kNbsp);
  EXPECT_FALSE(log.Has(kError, "invalid key or value"));
}

struct Fold {
  std::string text;
  int64_t want;
  bool scanError;  // logs "failed to sscanf_s version %s"
};

TEST(CharSignedness, FoldingTakesHighBytesForNeitherBlanksNorDigits) {
  const std::vector<Fold> cases = {
      // A plain number: a high byte is not skipped as leading blank...
      {kNbsp + "7", 0, true},
      {kNel + "7", 0, true},
      {kLowest, 0, true},
      {" " + kHigh + "7", 0, true},
      // ...and ends the digits.
      {"7" + kSuperscript1, 7, false},
      {"12" + kHigh + "3", 12, false},
      {" 42" + kNbsp, 42, false},
      {"-5" + kLowest + "1", -5, false},
      // Dotted: each piece converts like atoi, stopping at a high byte.
      {"1." + kNbsp + "2.3", 1000003, false},
      {"1.2" + kSuperscript1 + ".3", 1002003, false},
      {kHigh + "1.1", 1, false},
      {"-" + kLowest + "1.2", 2, false},
      {"9." + kNel + "9." + kHigh, 9000000, false},
      {"1. 2." + kUtf8Nbsp + "3", 1002000, false},
  };
  for (const Fold& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    LogCapture log;
    EXPECT_EQ(GetDigitVersion(c.text.c_str()), c.want);
    EXPECT_EQ(log.Has(kError, "failed to sscanf_s version " + c.text), c.scanError);
  }
}

TEST(CharSignedness, DownloadSelectionComparesHighByteVersionsAsText) {
  // The baseline declares 1.0 (1000); the policy copy declares 2.0 behind a
  // no-break space, whose first piece converts to 0 (000000): the baseline
  // stays. Taking the byte for a blank would fold it to 2000 and replace it.
  const std::string policyDir = "/vendor/etc";
  WriteDeviceFile(std::string(kDir) + "/" + kRelPath, "baseline");
  WriteDeviceFile(kVersionFile, "version=1.0\n");
  WriteDeviceFile(policyDir + "/" + kRelPath, "policy copy");
  WriteDeviceFile(policyDir + "/" + kVerDir + "/version.txt", "version=" + kNbsp + "2.0\n");
  ScopedEnv env("CUST_POLICY_DIRS", policyDir.c_str());
  vctest::CBlock<_cota_file_info> chosen(get_download_cfg_file(kVerDir, kRelPath));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->exists, 1);
  EXPECT_STREQ(chosen->path, "/data/cota/para/xml/a.xml");
  EXPECT_STREQ(chosen->version, "1.0");
}

TEST(CharSignedness, PolicyDirectoriesKeepHighBytes) {
  // Nothing in a policy is trimmed, high bytes included.
  const std::string policy = "/x" + kNbsp + ":" + kHigh + "/y :" + kLowest + " :";
  ScopedEnv env("CUST_POLICY_DIRS", policy.c_str());
  vctest::DirList list(get_cfg_dir_list());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list->dirs[0]), "/x" + kNbsp);
  EXPECT_EQ(std::string(list->dirs[1]), kHigh + "/y ");
  EXPECT_EQ(std::string(list->dirs[2]), kLowest + " ");
  EXPECT_EQ(list->dirs[3], nullptr);
}

}  // namespace
