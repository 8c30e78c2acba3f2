// Choosing the newest copy of a downloadable file: the COTA parameter
// directory first, then every policy directory, by the number each copy's
// version.txt folds to.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::CBlock;
using vctest::kDebug;
using vctest::kError;
using vctest::kInfo;
using vctest::LogCapture;
using vctest::LogLine;
using vctest::ScopedDataSource;
using vctest::ScopedEnv;
using vctest::ScopedValue;
using vctest::WriteDeviceFile;

namespace {

using Result = CBlock<_cota_file_info>;
using Select = _cota_file_info* (*)(const char*, const char*);

constexpr const char* kVerDir = "ver";
constexpr const char* kRelPath = "xml/a.xml";
// get_download_cfg_file starts from kBaseline for the data source types 0, 2 and -1 tried here and
// from kVendorBaseline for type 1; vendor_get_download_cfg_file starts from kVendorBaseline for
// types 0, 1 and 2.
constexpr const char* kBaseline = "/data/cota/para";
constexpr const char* kVendorBaseline = "/data/vendor/cota/para";

std::string PathIn(const std::string& dir) { return dir + "/" + kRelPath; }
std::string VersionFileIn(const std::string& dir) { return dir + "/" + kVerDir + "/version.txt"; }

// One copy of the file in a candidate directory; a null version means no
// version file, and withFile false a version file without the copy.
struct Copy {
  const char* dir;
  const char* version;
  bool withFile = true;
};

// Places copies and removes them again, so that cases in one process do not
// see each other's files.
class PlacedCopies {
 public:
  explicit PlacedCopies(const std::vector<Copy>& copies) {
    for (const Copy& copy : copies) {
      if (copy.withFile) Place(PathIn(copy.dir), "<cfg/>");
      if (copy.version != nullptr) Place(VersionFileIn(copy.dir), std::string("version=") + copy.version + "\n");
    }
  }
  // Removes the files but no directories, and ignores the result of std::remove, so a test may
  // delete or rewrite a placed file itself before the scope ends.
  ~PlacedCopies() {
    for (const std::string& file : files_) std::remove(file.c_str());
  }
  // A copy would hold the same paths, and the first of the two to be destroyed would delete files
  // the other still needs.
  PlacedCopies(const PlacedCopies&) = delete;
  PlacedCopies& operator=(const PlacedCopies&) = delete;

 private:
  void Place(const std::string& file, const std::string& content) {
    WriteDeviceFile(file, content);
    files_.push_back(file);
  }
  std::vector<std::string> files_;
};

// The candidate's number comes first and the current choice's second. The expected numbers read as
// the components joined after padding each later one to at least three digits: 1.0.1 gives
// 1000001, 1.10 gives 1010 and 1.1000 gives 11000. A leading minus covers the whole number, so
// -1.2 gives -1002.
LogLine Compare(long long newer, long long chosen) {
  return {kInfo, "compare version version1 = " + std::to_string(newer) + ", version2 = " + std::to_string(chosen)};
}

// Versions stand here as the texts from version.txt, not as folded numbers. When nothing was
// chosen before, the old path and version are both empty, so the line ends in "to replace []".
LogLine Replace(const std::string& newPath, const std::string& newVersion, const std::string& oldPath,
                const std::string& oldVersion) {
  return {kDebug, "use " + newPath + "[" + newVersion + "] to replace " + oldPath + "[" + oldVersion + "]"};
}

// A version text that does not fold logs while it is folded.
LogLine Unreadable(const std::string& version) { return {kError, "failed to sscanf_s version " + version}; }

// The foldings, comparisons and replacements of a selection, in order.
std::vector<LogLine> SelectionSteps(const LogCapture& log) {
  std::vector<LogLine> steps;
  for (const LogLine& line : log.Lines()) {
    const std::string& text = line.message;
    // rfind with start position 0 can match at index 0 alone, which makes it a prefix test. No
    // table expects a strncpy_s line; keeping those lines makes an unexpected one fail the
    // comparison.
    if (text.rfind("compare version ", 0) == 0 || text.rfind("use ", 0) == 0 ||
        text.rfind("failed to sscanf_s version ", 0) == 0 || text.rfind("failed to strncpy_s version ", 0) == 0) {
      steps.push_back(line);
    }
  }
  return steps;
}

void ExpectNothingChosen(const _cota_file_info& info) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
  // Covers the whole struct, so a stray value in the path, the version or padding fails too, not
  // just a set exists flag. ASSERT_EQ stops at the first non-zero byte.
  for (size_t k = 0; k < sizeof(info); ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k;
}

// wantDir null: nothing exists anywhere.
void ExpectChosen(const _cota_file_info* info, const char* wantDir, const char* wantVersion) {
  ASSERT_NE(info, nullptr);
  // A selection that finds nothing still returns a block, zeroed throughout; null is the result
  // for null arguments. wantVersion is not looked at here.
  if (wantDir == nullptr) {
    ExpectNothingChosen(*info);
    return;
  }
  EXPECT_EQ(info->exists, 1);
  EXPECT_EQ(std::string(info->path), PathIn(wantDir));
  EXPECT_STREQ(info->version, wantVersion);
}

// One table row. The order of copies has no effect on the outcome, because directories are tried
// in policy order; an empty steps list demands that no step was logged.
struct Selection {
  const char* name;
  std::vector<Copy> copies;
  const char* wantDir;
  const char* wantVersion;
  std::vector<LogLine> steps;
};

void CheckSelections(Select select, const std::vector<Selection>& cases) {
  for (const Selection& c : cases) {
    SCOPED_TRACE(c.name);
    // The files must exist before the selection runs, and they last until the end of the
    // iteration, so the next case starts without them.
    PlacedCopies copies(c.copies);
    LogCapture log;
    Result result(select(kVerDir, kRelPath));
    ExpectChosen(result.get(), c.wantDir, c.wantVersion);
    // Compared as a sequence, so an extra comparison or two swapped steps fail even when the right
    // copy was chosen.
    EXPECT_EQ(SelectionSteps(log), c.steps);
  }
}

// How often the directory list alone logs the data source type, so that the
// selection's own line can be counted apart from it.
int DataSourceLinesOfTheList(int type) {
  // The caller must have set the data source type already. It opens its own capture after this
  // call, so these lines are not counted twice.
  LogCapture log;
  vctest::DirList list(get_cfg_dir_list_type(CUST_TYPE_CONFIG));
  return log.Count(kInfo, "KyCustType is " + std::to_string(type));
}

}  // namespace

// The default policy: /system/morvi, /system/global, /vendor/etc, /odm/etc,
// /product/etc, /vt_odm, /vt_oem, /data/cust, /cust_spec, /data/cota.
TEST(DownloadFile, SelectionByVersion) {
  const std::string base = PathIn(kBaseline);
  const std::string cota = PathIn("/data/cota");
  const std::string vendorEtc = PathIn("/vendor/etc");
  const std::string morvi = PathIn("/system/morvi");
  const std::string global = PathIn("/system/global");
  const std::string cust = PathIn("/data/cust");
  // A candidate replaces the choice on a strictly greater number. With the versions 1, 4, 3 and 2,
  // /system/morvi wins 4 against 1, then 3 and 2 lose to 4: three comparisons, one replacement.
  // With no choice yet, the first copy found is taken without folding its version; that happens
  // when the next copy is compared with it. A missing or unparsable version folds to 0, which
  // beats the -1002 of -1.2.
  CheckSelections(get_download_cfg_file, {
      {"nothing anywhere", {}, nullptr, "", {}},
      {"only the baseline", {{kBaseline, "5"}}, kBaseline, "5", {}},
      {"only the baseline, without a version file", {{kBaseline, nullptr}}, kBaseline, "", {}},
      {"newer copy under /data/cota",
       {{kBaseline, "1.0.0"}, {"/data/cota", "1.0.1"}},
       "/data/cota",
       "1.0.1",
       {Compare(1000001, 1000000), Replace(cota, "1.0.1", base, "1.0.0")}},
      {"older copy under /data/cota",
       {{kBaseline, "1.0.1"}, {"/data/cota", "1.0.0"}},
       kBaseline,
       "1.0.1",
       {Compare(1000000, 1000001)}},
      {"tie with the baseline: the baseline stays",
       {{kBaseline, "2.0"}, {"/vendor/etc", "2.0"}},
       kBaseline,
       "2.0",
       {Compare(2000, 2000)}},
      {"different texts folding equal: the baseline stays",
       {{kBaseline, "1000.1"}, {"/data/cota", "1.0.1"}},
       kBaseline,
       "1000.1",
       {Compare(1000001, 1000001)}},
      {"tie between two directories: the lower slot stays",
       {{"/vendor/etc", "3"}, {"/odm/etc", "3"}},
       "/vendor/etc",
       "3",
       {Replace(vendorEtc, "3", "", ""), Compare(3, 3)}},
      {"first existing copy replaces without a comparison, even at 0",
       {{"/system/global", "0"}, {"/odm/etc", "-1"}},
       "/system/global",
       "0",
       {Replace(global, "0", "", ""), Compare(-1, 0)}},
      {"first existing copy without a version file",
       {{"/system/morvi", nullptr}, {"/data/cota", "abc"}},
       "/system/morvi",
       "",
       {Replace(morvi, "", "", ""), Unreadable("abc"), Unreadable(""), Compare(0, 0)}},
      {"both versions folded, the new copy's first",
       {{kBaseline, "old"}, {"/data/cota", "new"}},
       kBaseline,
       "old",
       {Unreadable("new"), Unreadable("old"), Compare(0, 0)}},
      {"the newest wins wherever it is",
       {{kBaseline, "1"}, {"/system/morvi", "4"}, {"/vendor/etc", "3"}, {"/data/cota", "2"}},
       "/system/morvi",
       "4",
       {Compare(4, 1), Replace(morvi, "4", base, "1"), Compare(3, 4), Compare(2, 4)}},
      {"each newer copy replaces the one before",
       {{kBaseline, "1"}, {"/vendor/etc", "2"}, {"/data/cust", "3"}, {"/data/cota", "4"}},
       "/data/cota",
       "4",
       {Compare(2, 1), Replace(vendorEtc, "2", base, "1"), Compare(3, 2), Replace(cust, "3", vendorEtc, "2"),
        Compare(4, 3), Replace(cota, "4", cust, "3")}},
      {"signed comparison: a negative version loses to an unversioned copy",
       {{kBaseline, "-1.2"}, {"/data/cota", nullptr}},
       "/data/cota",
       "",
       {Unreadable(""), Compare(0, -1002), Replace(cota, "", base, "-1.2")}},
      {"numbers, not texts, are compared",
       {{kBaseline, "1.10"}, {"/data/cota", "1.9"}},
       kBaseline,
       "1.10",
       {Compare(1009, 1010)}},
      {"a component above 999 outweighs a higher major",
       {{kBaseline, "2.0"}, {"/data/cota", "1.1000"}},
       "/data/cota",
       "1.1000",
       {Compare(11000, 2000), Replace(cota, "1.1000", base, "2.0")}},
      {"a version file without its copy does not count",
       {{kBaseline, "1"}, {"/data/cota", "9", /*withFile=*/false}},
       kBaseline,
       "1",
       {}},
      {"a copy outside every candidate directory does not count",
       {{"/data/vendor/cota/para", "9"}, {"/vendor", "9"}, {"/data/cota/other", "9"}},
       nullptr,
       "",
       {}},
  });
}

TEST(DownloadFile, DataSourceOneSwitchesOnlyTheBaseline) {
  // The baseline 9 outranks the policy copies and the vendor baseline 1 does not, so the result
  // shows which one was read. Types 0, 2 and -1 compare 0 and then 2 with 9 and keep it; type 1
  // compares them with 1 and moves to /data/cota. The 0 is the copy in /data/cust, which has no
  // version file.
  PlacedCopies copies({{kBaseline, "9"}, {kVendorBaseline, "1"}, {"/data/cota", "2"}, {"/data/cust", nullptr}});
  struct Case {
    int type;
    const char* wantDir;
    const char* wantVersion;
    std::vector<LogLine> steps;
  };
  const Case cases[] = {
      {0, kBaseline, "9", {Unreadable(""), Compare(0, 9), Compare(2, 9)}},
      {1, "/data/cota", "2",
       {Unreadable(""), Compare(0, 1), Compare(2, 1), Replace(PathIn("/data/cota"), "2", PathIn(kVendorBaseline), "1")}},
      {2, kBaseline, "9", {Unreadable(""), Compare(0, 9), Compare(2, 9)}},
      {-1, kBaseline, "9", {Unreadable(""), Compare(0, 9), Compare(2, 9)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ScopedDataSource source(c.type);
    // Measured while this type is in force and before the selection's capture opens, since the
    // selection also gets the directory list, which logs the same text.
    const int listLines = DataSourceLinesOfTheList(c.type);
    LogCapture log;
    Result result(get_download_cfg_file(kVerDir, kRelPath));
    ExpectChosen(result.get(), c.wantDir, c.wantVersion);
    EXPECT_EQ(SelectionSteps(log), c.steps);
    // The system selection logs the type once itself, hence one line more than the list alone; the
    // vendor test below expects no extra line.
    EXPECT_EQ(log.Count(kInfo, "KyCustType is " + std::to_string(c.type)), listLines + 1);
  }
}

TEST(VendorDownloadFile, DefaultPolicySkipsDataDirectoriesWhateverTheDataSource) {
  // The copies with 9, 8 and 7 would win if they were examined, so choosing 2 shows they were
  // skipped. /product/etc, without a version, adds a comparison after the winner and shows that
  // the walk goes on.
  PlacedCopies copies({{kVendorBaseline, "1"},
                       {kBaseline, "9"},
                       {"/data/cust", "8"},
                       {"/data/cota", "7"},
                       {"/vendor/etc", "2"},
                       {"/product/etc", nullptr}});
  const std::vector<LogLine> steps = {Compare(2, 1), Replace(PathIn("/vendor/etc"), "2", PathIn(kVendorBaseline), "1"),
                                      Unreadable(""), Compare(0, 2)};
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    ScopedDataSource source(type);
    const int listLines = DataSourceLinesOfTheList(type);
    LogCapture log;
    Result result(vendor_get_download_cfg_file(kVerDir, kRelPath));
    ExpectChosen(result.get(), "/vendor/etc", "2");
    EXPECT_EQ(SelectionSteps(log), steps);
    EXPECT_EQ(log.Count(kInfo, "KyCustType is " + std::to_string(type)), listLines);
  }
}

// A directory is skipped when it starts with "/data", unless it also starts
// with "/data/vendor"; both tests compare leading characters only.
TEST(VendorDownloadFile, SkipsByPrefixOfDataPathUnlessUnderDataVendorPath) {
  // Of the eight, /data/vendor/x, /vendor/etc and /data/vendorx are looked at. /database and
  // /datax are skipped although they are not below /data, and /data/vendorx passes although it is
  // not below /data/vendor, because no slash is required after the prefix.
  ScopedEnv policy("CUST_POLICY_DIRS",
                   "/database:/data/vendor/x:/data/cust:/vendor/etc:/datax:/data/vendorx:/data:/data/cota");
  // 99 marks the directories that must be skipped: one of them examined by mistake would win. The
  // others rise 2, 3, 4 in policy order, so each look leaves a replacement line.
  PlacedCopies copies({{"/database", "99"},
                       {"/data/vendor/x", "2"},
                       {"/data/cust", "99"},
                       {"/vendor/etc", "3"},
                       {"/datax", "99"},
                       {"/data/vendorx", "4"},
                       {"/data", "99"},
                       {"/data/cota", "99"}});
  const std::string vendorX = PathIn("/data/vendor/x");
  const std::string vendorEtc = PathIn("/vendor/etc");
  const std::string vendorXx = PathIn("/data/vendorx");
  {
    LogCapture log;
    Result vendor(vendor_get_download_cfg_file(kVerDir, kRelPath));
    ExpectChosen(vendor.get(), "/data/vendorx", "4");
    EXPECT_EQ(SelectionSteps(log),
              (std::vector<LogLine>{Replace(vendorX, "2", "", ""), Compare(3, 2), Replace(vendorEtc, "3", vendorX, "2"),
                                    Compare(4, 3), Replace(vendorXx, "4", vendorEtc, "3")}));
  }
  // The same directories, every one looked at: the first 99 stays.
  Result all(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(all.get(), "/database", "99");
}

TEST(VendorDownloadFile, ReadsTheCurrentPrefixes) {
  ScopedEnv policy("CUST_POLICY_DIRS", "/vendor/etc:/vendor/etc/ok:/data/cust");
  // With these prefixes /vendor/etc, at 9, is skipped; /vendor/etc/ok starts with DATA_VENDOR_PATH
  // and is kept at 2; /data/cust no longer starts with DATA_PATH, so its 3 wins. Under the usual
  // prefixes the 9 would win instead.
  ScopedValue<const char*> dataPath(DATA_PATH, "/vendor");
  ScopedValue<const char*> dataVendorPath(DATA_VENDOR_PATH, "/vendor/etc/ok");
  CheckSelections(vendor_get_download_cfg_file,
                  {{"re-pointed DATA_PATH and DATA_VENDOR_PATH",
                    {{"/vendor/etc", "9"}, {"/vendor/etc/ok", "2"}, {"/data/cust", "3"}},
                    "/data/cust",
                    "3",
                    {Replace(PathIn("/vendor/etc/ok"), "2", "", ""), Compare(3, 2),
                     Replace(PathIn("/data/cust"), "3", PathIn("/vendor/etc/ok"), "2")}}});
}

TEST(DownloadFile, BaselinesFollowTheirCurrentVariables) {
  ScopedValue<const char*> system(COTA_PAR_PATH, "/data/alt");
  ScopedValue<const char*> vendor(COTA_PAR_VENDOR_PATH, "/data/vendor/alt");
  // The usual directories hold the higher 7 and 8, so reading a fixed path would return one of
  // those instead of 5 or 6.
  PlacedCopies copies({{"/data/alt", "5"}, {"/data/vendor/alt", "6"}, {kBaseline, "7"}, {kVendorBaseline, "8"}});
  Result system0(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(system0.get(), "/data/alt", "5");
  Result vendor0(vendor_get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(vendor0.get(), "/data/vendor/alt", "6");
  // Set after the first two calls, so that system1 differs from system0 by the type alone: type 1
  // moves the system function to the vendor variable.
  ScopedDataSource source(1);
  Result system1(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(system1.get(), "/data/vendor/alt", "6");
}

TEST(DownloadFile, EveryCallReadsTheVersionsAgain) {
  PlacedCopies copies({{kBaseline, "1.0"}, {"/data/cota", "1.1"}});
  Result first(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(first.get(), "/data/cota", "1.1");
  // The baseline goes from 1000 to 1002 and passes the 1001 in /data/cota. PlacedCopies already
  // holds this path, so the rewritten file is still removed at the end.
  WriteDeviceFile(VersionFileIn(kBaseline), "version=1.2\n");
  Result second(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(second.get(), kBaseline, "1.2");
  // Deletes the copy but leaves its version.txt at 1.2, which must not count by itself: /data/cota
  // is then the first existing copy and is chosen at 1.1.
  std::remove(PathIn(kBaseline).c_str());
  Result third(get_download_cfg_file(kVerDir, kRelPath));
  ExpectChosen(third.get(), "/data/cota", "1.1");
}

TEST(DownloadFile, NullArgumentsGiveNullAndOneErrorLine) {
  struct Case {
    const char* name;
    Select select;
    const char* verDir;
    const char* relPath;
    const char* error;
  };
  const char kSystemError[] = "verDir or relPath is nullptr";
  const char kVendorError[] = "vendor_get_download_cfg_file: invalid input";
  const Case cases[] = {
      {"system, no verDir", get_download_cfg_file, nullptr, kRelPath, kSystemError},
      {"system, no relPath", get_download_cfg_file, kVerDir, nullptr, kSystemError},
      {"system, neither", get_download_cfg_file, nullptr, nullptr, kSystemError},
      {"vendor, no verDir", vendor_get_download_cfg_file, nullptr, kRelPath, kVendorError},
      {"vendor, no relPath", vendor_get_download_cfg_file, kVerDir, nullptr, kVendorError},
      {"vendor, neither", vendor_get_download_cfg_file, nullptr, nullptr, kVendorError},
  };
  // Both baselines are in place so that null can come from the arguments alone and not from a lack
  // of files.
  PlacedCopies copies({{kBaseline, "1"}, {kVendorBaseline, "1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Result result(c.select(c.verDir, c.relPath));
    EXPECT_EQ(result, nullptr);
    // One line and nothing else: not even the directory list is read.
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, c.error}}));
  }
}
