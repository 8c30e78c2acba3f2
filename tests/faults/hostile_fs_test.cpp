// What a device can hold at the library's paths: odd file types, huge sparse
// files, NUL bytes, symlink loops, endless lines, long policies and files
// the caller may not read. The answer is always the documented fallback and
// error line, and never a hang, a crash, a leaked block or descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "device.h"
#include "fault_support.h"
#include "scoped_property.h"
#include "veltocust.h"

using vcfault::DescribeDirs;
using vcfault::DescribeFiles;
using vcfault::DescribeInfo;
using vcfault::Observe;
using vcfault::Observed;
using vctest::ScopedDataSource;
using vctest::ScopedEnv;
using vctest::WriteDeviceFile;

namespace {

template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string FirstDirs() {
  CfgDirList* list = get_cfg_dir_list();
  std::string described = DescribeDirs(list);
  free_cfg_dir_list(list);
  return described;
}

std::string NewestCopy() {
  _cota_file_info* info = get_download_cfg_file("ver", "f.cfg");
  std::string described = DescribeInfo(info);
  std::free(info);
  return described;
}

std::string OneCopy(const char* suffix) {
  char buf[CFG_PATH_MAX];
  return get_one_cfg_file(suffix, CUST_TYPE_CONFIG, buf) != nullptr ? std::string(buf) : std::string("null");
}

std::string EveryCopy(const char* suffix) {
  CfgFileList* files = get_cfg_files(suffix, CUST_TYPE_CONFIG);
  std::string described = DescribeFiles(files);
  FreeCfgFileList(files);
  return described;
}

std::string CotaDirs() {
  CfgDirList* list = GetCfgDirListAfterCotaLiveUpdate();
  std::string described = DescribeDirs(list);
  FreeCfgDirListAfterCotaLiveUpdate(list);
  return described;
}

enum class Kind {
  kFifo,
  kFifoWithIdleWriter,
  kSocket,
  kDirectory,
  kSparse4GiBPlus1,
  kSelfLoop,
  kDangling,
  kLinkToDevZero,
  kLinkToDevUrandom,
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo: return "FIFO";
    case Kind::kFifoWithIdleWriter: return "FIFO with a writer that never writes";
    case Kind::kSocket: return "socket";
    case Kind::kDirectory: return "directory";
    case Kind::kSparse4GiBPlus1: return "sparse 4 GiB + 1 byte";
    case Kind::kSelfLoop: return "symlink to itself";
    case Kind::kDangling: return "dangling symlink";
    case Kind::kLinkToDevZero: return "symlink to /dev/zero";
    case Kind::kLinkToDevUrandom: return "symlink to /dev/urandom";
  }
  return "?";
}

// Puts an entry of the kind at path; the returned descriptor (a FIFO's idle
// writer), if any, is closed by the caller.
int Make(Kind kind, const std::string& path) {
  vcfault::RemoveTree(path);
  switch (kind) {
    case Kind::kFifo: vctest::MakeFifo(path); break;
    case Kind::kFifoWithIdleWriter:
      vctest::MakeFifo(path);
      // Read-write, so that opening does not wait for a reader.
      return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    case Kind::kSocket: vctest::MakeSocket(path); break;
    case Kind::kDirectory: vctest::MakeDeviceDir(path); break;
    case Kind::kSparse4GiBPlus1: vctest::MakeSparseFile(path, (1LL << 32) + 1); break;
    case Kind::kSelfLoop:
      vctest::MakeParentDirs(path);
      EXPECT_EQ(symlink(path.c_str(), path.c_str()), 0);
      break;
    case Kind::kDangling:
      vctest::MakeParentDirs(path);
      EXPECT_EQ(symlink("/nowhere/at/all", path.c_str()), 0);
      break;
    case Kind::kLinkToDevZero:
    case Kind::kLinkToDevUrandom:
      vctest::MakeParentDirs(path);
      EXPECT_EQ(symlink(kind == Kind::kLinkToDevZero ? "/dev/zero" : "/dev/urandom", path.c_str()), 0);
      break;
  }
  return -1;
}

// Some error lines depend on what the file system says about the entry
// (seeking a folder): any one of them, exactly once, is right.
void ExpectOneOf(const std::vector<std::string>& errors, const std::vector<std::string>& accepted) {
  int matched = 0;
  for (const std::string& error : errors) {
    for (const std::string& candidate : accepted) matched += (error == candidate) ? 1 : 0;
  }
  EXPECT_EQ(matched, 1) << ::testing::PrintToString(errors);
}

constexpr const char* kTooLargeCota =
    "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 2147483647, 4096";
constexpr const char* kTooLargeRecovery =
    "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 2147483647, 512";
constexpr const char* kDefaultDirs =
    "[/system/morvi, /system/global, /vendor/etc, /odm/etc, /product/etc, /vt_odm, /vt_oem, /data/cust, "
    "/cust_spec, /data/cota]";

std::vector<std::string> PolicyErrors(Kind kind, const std::string& path, const char* tooLarge) {
  const std::string seekError = "set point to end of file: " + path + " fail";
  switch (kind) {
    case Kind::kFifo:
    case Kind::kFifoWithIdleWriter: return {seekError};
    case Kind::kSocket:
    case Kind::kSelfLoop:
    case Kind::kDangling: return {"open file error"};
    // A character device has no size.
    case Kind::kLinkToDevZero:
    case Kind::kLinkToDevUrandom: return {std::string("GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 0, ") +
                                        (std::string(tooLarge).find("4096") != std::string::npos ? "4096" : "512")};
    case Kind::kDirectory: return {seekError, "read data to buffer error", tooLarge};
    case Kind::kSparse4GiBPlus1: return {tooLarge};
  }
  return {};
}

}  // namespace

// The system COTA file's FIFO, socket, folder and sparse file are covered
// beside the other policy file tests; here the vendor COTA file, the
// recovery file, a FIFO that has a writer, and links that lead nowhere.
TEST(HostileFs, OddEntriesAtAPolicyPathCountAsAnEmptySource) {
  struct Path {
    const char* name;
    const char* path;
    int dataSource;
    const char* env;       // set while the path is read
    const char* fallback;  // what the list then holds
    const char* tooLarge;
    std::vector<Kind> kinds;
    bool cotaFileMissing;  // its "open file error" comes first
  };
  const std::vector<Kind> all = {Kind::kFifo,         Kind::kFifoWithIdleWriter, Kind::kSocket,
                                 Kind::kDirectory,    Kind::kSparse4GiBPlus1,    Kind::kSelfLoop,
                                 Kind::kDangling,     Kind::kLinkToDevZero,      Kind::kLinkToDevUrandom};
  const Path paths[] = {
      {"vendor COTA file", vctest::kVendorCotaPolicyFile, 1, "/from/env", "[/from/env]", kTooLargeCota, all, false},
      {"system COTA file", vctest::kCotaPolicyFile, 0, "/from/env", "[/from/env]", kTooLargeCota,
       {Kind::kFifoWithIdleWriter, Kind::kSelfLoop, Kind::kDangling, Kind::kLinkToDevZero, Kind::kLinkToDevUrandom},
       false},
      {"recovery file", vctest::kRecoveryPolicyFile, 0, nullptr, kDefaultDirs, kTooLargeRecovery,
       {Kind::kFifoWithIdleWriter, Kind::kSocket, Kind::kDirectory, Kind::kSelfLoop, Kind::kDangling,
        Kind::kLinkToDevUrandom},
       true},
  };
  for (const Path& p : paths) {
    ScopedDataSource source(p.dataSource);
    ScopedEnv env("CUST_POLICY_DIRS", p.env);
    for (Kind kind : p.kinds) {
      SCOPED_TRACE(std::string(p.name) + " is a " + KindName(kind));
      int writer = Make(kind, p.path);
      Observed seen = Observe(FirstDirs);
      if (writer >= 0) close(writer);
      EXPECT_EQ(seen.result, p.fallback);
      if (p.cotaFileMissing) {
        ASSERT_FALSE(seen.errors.empty());
        EXPECT_EQ(seen.errors.front(), "open file error");
        seen.errors.erase(seen.errors.begin());
      }
      ExpectOneOf(seen.errors, PolicyErrors(kind, p.path, p.tooLarge));
      vcfault::RemoveTree(p.path);
    }
  }
}

TEST(HostileFs, NulBytesEndThePolicyText) {
  struct Case {
    const char* name;
    const char* path;
    int dataSource;
    std::string content;
    const char* want;
  };
  const Case cases[] = {
      {"vendor COTA file, NUL inside", vctest::kVendorCotaPolicyFile, 1, Bytes("/v/a:/v/b\0/hidden"),
       "[/v/a, /v/b]"},
      // An empty text: the COTA source gives nothing and the next is used.
      {"vendor COTA file, NUL first", vctest::kVendorCotaPolicyFile, 1, Bytes("\0/hidden"), kDefaultDirs},
      {"recovery file, NUL inside", vctest::kRecoveryPolicyFile, 0, Bytes("/r/a:\0:/hidden"), "[/r/a]"},
      {"recovery file, only NULs", vctest::kRecoveryPolicyFile, 0, std::string(300, '\0'), kDefaultDirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataSource source(c.dataSource);
    WriteDeviceFile(c.path, c.content);
    EXPECT_EQ(Observe(FirstDirs).result, c.want);
    std::remove(c.path);
  }
}

// The copy under the COTA parameter directory is the only one; its
// version.txt is what the device holds.
TEST(HostileFs, OddEntriesAtVersionTxtLeaveTheCandidateWithoutAVersion) {
  const std::string versionFile = "/data/cota/para/ver/version.txt";
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile(vctest::kCotaPolicyFile, "/nowhere");
  const std::string noVersion = "exists=1 /data/cota/para/f.cfg []";
  const std::string failed = "failed to get version from " + versionFile;
  struct Case {
    Kind kind;
    std::vector<std::string> errors;
    bool lastErrorOnly = false;  // random content logs what it happens to hold first
  };
  // A FIFO and a folder without a writer are covered with the candidate
  // reader's own tests.
  const Case cases[] = {
      {Kind::kFifoWithIdleWriter, {"failed to read content err: Resource temporarily unavailable"}},
      {Kind::kSocket, {"failed to open path " + versionFile + " err No such device or address", failed}},
      {Kind::kSelfLoop, {"realpath fail", failed}},
      {Kind::kDangling, {"realpath fail", failed}},
      // Devices read without end, and a version line may never come: after
      // a few dozen reads the reading ends as if it had failed.
      {Kind::kLinkToDevZero, {"failed to read content err: No such device or address"}},
      {Kind::kLinkToDevUrandom, {"failed to read content err: No such device or address"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    int writer = Make(c.kind, versionFile);
    Observed seen = Observe(NewestCopy);
    if (writer >= 0) close(writer);
    EXPECT_EQ(seen.result, noVersion);
    if (c.lastErrorOnly) {
      ASSERT_FALSE(seen.errors.empty());
      EXPECT_EQ(seen.errors.back(), c.errors.back());
    } else {
      EXPECT_EQ(seen.errors, c.errors);
    }
    vcfault::RemoveTree(versionFile);
  }
}


// A FIFO whose writer never stops, and never says "version": the reading
// ends after a few dozen lines, as if it had failed.
TEST(HostileFs, VersionTxtFifoWithAnEndlessWriterEnds) {
  const std::string versionFile = "/data/cota/para/ver/version.txt";
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile(vctest::kCotaPolicyFile, "/nowhere");
  vctest::MakeFifo(versionFile);
  int writer = open(versionFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Full before the call, and kept full: the reader never finds it empty.
  const char line[] = "key=value\n";
  while (write(writer, line, sizeof(line) - 1) > 0) {
  }
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load()) {
      if (write(writer, line, sizeof(line) - 1) < 0) usleep(100);
    }
  });
  Observed seen = Observe(NewestCopy);
  stop = true;
  feeder.join();
  close(writer);
  EXPECT_EQ(seen.result, "exists=1 /data/cota/para/f.cfg []");
  EXPECT_EQ(seen.errors, std::vector<std::string>{"failed to read content err: No such device or address"});
}

TEST(HostileFs, VersionTxtWithNulBytesAndEndlessLines) {
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile(vctest::kCotaPolicyFile, "/nowhere");
  struct Case {
    const char* name;
    std::string content;
    const char* version;
    int invalidLines;  // "invalid key or value" lines
  };
  const Case cases[] = {
      {"a NUL starts the first line", Bytes("\0version=1\nversion=2\n"), "2", 0},
      {"a NUL ends the value", Bytes("version=1\0junk\n"), "1", 0},
      {"a NUL inside the key", Bytes("ver\0sion=5\nversion=6\n"), "6", 0},
      {"a 5000-character line before the version", std::string(5000, 'a') + "\nversion=1.2\n", "1.2", 0},
      // Read 99 characters at a time, the rest of a long line reads as a
      // line of its own.
      {"a version line inside a long line", std::string(99, 'a') + "version=9\n", "9", 0},
      {"a value longer than one read", "version=" + std::string(150, '7') + "\n", nullptr, 0},
      {"4000 '=' signs: every read of them is an empty key", std::string(4000, '=') + "\nversion=4\n", "4", 41},
      // Nearly the 1 MiB that is read of a version file at most.
      {"340 lines of 3000 characters without the key", [] {
         std::string lines;
         for (int k = 0; k < 340; ++k) lines += "k" + std::to_string(k) + "=" + std::string(3000, 'v') + "\n";
         return lines + "version=5\n";
       }(), "5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDeviceFile("/data/cota/para/ver/version.txt", c.content);
    Observed seen = Observe(NewestCopy);
    // One read holds at most 99 characters: "version=" and 91 digits.
    std::string want = c.version != nullptr ? c.version : std::string(91, '7');
    EXPECT_EQ(seen.result, "exists=1 /data/cota/para/f.cfg [" + want + "]");
    EXPECT_EQ(seen.errors, std::vector<std::string>(static_cast<size_t>(c.invalidLines), "invalid key or value"));
  }
}

// At most the first MiB of a version file is read: a version line must end
// within it. Sparse files, so that each case is quick to lay: 40 GiB, or
// exactly around the limit. Reading ends as a failed read does, with "File
// too large", and the candidate has no version; a file that ends right at
// the limit ends as any other.
TEST(HostileFs, VersionTxtIsReadNoFurtherThanItsFirstMebibyte) {
  const std::string versionFile = "/data/cota/para/ver/version.txt";
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile(vctest::kCotaPolicyFile, "/nowhere");
  constexpr long long kMiB = 1LL << 20;
  constexpr long long kHuge = 40LL << 30;
  const std::string tooLarge = "failed to read content err: File too large";
  const std::string atTheEnd = "failed to read content err: Success";
  struct Case {
    const char* name;
    long long size;
    long long textAt;  // the rest of the file is NUL bytes, which hold no "="
    std::string text;
    const char* version;
    std::vector<std::string> errors;
  };
  const std::string last = "\nversion=3\n";
  const Case cases[] = {
      {"40 GiB, the version first: the rest is never read", kHuge, 0, "version=2\n", "2", {}},
      {"40 GiB, the version line ending at 1 MiB", kHuge, kMiB - static_cast<long long>(last.size()), last, "3", {}},
      {"40 GiB, the version line ending one byte past 1 MiB", kHuge, kMiB + 1 - static_cast<long long>(last.size()),
       last, "", {tooLarge}},
      {"40 GiB, the version past 4 GiB", kHuge, (4LL << 30) + 7, last, "", {tooLarge}},
      {"40 GiB, no version line", kHuge, 0, "", "", {tooLarge}},
      {"1 MiB, no version line, a line break last", kMiB, kMiB - 1, "\n", "", {atTheEnd}},
      {"1 MiB, no version line, no line break last", kMiB, kMiB - 1, "x", "", {}},
      {"1 MiB + 1 byte, no version line", kMiB + 1, kMiB, "\n", "", {tooLarge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vctest::MakeSparseFile(versionFile, c.size);
    int fd = open(versionFile.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, c.text.data(), c.text.size(), static_cast<off_t>(c.textAt)),
              static_cast<ssize_t>(c.text.size()));
    close(fd);
    Observed seen = Observe(NewestCopy, /*hangSeconds=*/30);
    EXPECT_EQ(seen.result, std::string("exists=1 /data/cota/para/f.cfg [") + c.version + "]");
    EXPECT_EQ(seen.errors, c.errors);
    std::remove(versionFile.c_str());
  }
}

TEST(HostileFs, LinksThatLoopOrDangleAreNotThere) {
  WriteDeviceFile(vctest::kCotaPolicyFile, "/data/loop:/data/dangling:/data/real");
  WriteDeviceFile("/data/real/x.conf", "x");
  ASSERT_EQ(symlink("/data/loop", "/data/loop"), 0);
  ASSERT_EQ(symlink("/data/gone", "/data/dangling"), 0);
  // A copy that is itself a loop or a dangling link does not exist either.
  vctest::MakeDeviceDir("/data/real/sub");
  ASSERT_EQ(symlink("/data/real/y.conf", "/data/real/y.conf"), 0);
  ASSERT_EQ(symlink("/data/gone", "/data/real/z.conf"), 0);
  for (const char* suffix : {"y.conf", "z.conf"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(Observe([&] { return OneCopy(suffix); }).result, "null");
    EXPECT_EQ(Observe([&] { return EveryCopy(suffix); }).result, "[]");
  }
  EXPECT_EQ(Observe([] { return OneCopy("x.conf"); }).result, "/data/real/x.conf");
  EXPECT_EQ(Observe([] { return EveryCopy("x.conf"); }).result, "[/data/real/x.conf]");
  // The candidate of a download file, likewise.
  vctest::MakeDeviceDir("/data/cota/para");
  ASSERT_EQ(symlink("/data/gone", "/data/cota/para/f.cfg"), 0);
  Observed download = Observe(NewestCopy);
  EXPECT_EQ(download.result, "exists=0  []");
  EXPECT_EQ(download.errors, std::vector<std::string>{});
}

TEST(HostileFs, CotaMarkerBehindALink) {
  vctest::ScopedProperty unset("ro.config.region_phone_feature", "");
  WriteDeviceFile(vctest::kCotaPolicyFile, "/cust/ecota/a:/odm/cust/b");
  WriteDeviceFile("/data/marker-target", "1");
  struct Case {
    const char* name;
    const char* target;  // null: no marker
    const char* want;
  };
  const Case cases[] = {
      {"a link to a regular file counts", "/data/marker-target", "[/cust/ecota/a, /odm/cust/b]"},
      {"a dangling link does not", "/data/none", "[/cust/ecota/a]"},
      {"a link to itself does not", "/data/custom_cota.bin", "[/cust/ecota/a]"},
      {"a link to a folder does not", "/data", "[/cust/ecota/a]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(c.target, "/data/custom_cota.bin"), 0);
    EXPECT_EQ(Observe(CotaDirs).result, c.want);
    std::remove("/data/custom_cota.bin");
  }
}

// Forty directories, ten of them 200 characters long: the first 32 are
// used; a long one makes every composed path too long, so it is skipped
// with an error line, and never cut short.
TEST(HostileFs, FortyDirectoriesSomeTwoHundredCharactersLong) {
  std::vector<std::string> dirs;
  for (int k = 0; k < 40; ++k) {
    std::string dir = (k % 4 == 1) ? "/cust/ecota/l" + std::to_string(k) : "/data/d" + std::to_string(k);
    if (k % 4 == 1) dir += std::string(200 - dir.size(), 'l');
    dirs.push_back(dir);
  }
  std::string policy;
  for (const std::string& dir : dirs) policy += (policy.empty() ? "" : ":") + dir;
  ASSERT_LT(policy.size(), 4096u);
  std::string firstThirtyTwo = "[";
  std::string cotaDirs = "[";
  for (int k = 0; k < CFG_DIR_MAX; ++k) {
    firstThirtyTwo += (k ? ", " : "") + dirs[k];
    if (k % 4 == 1) cotaDirs += (k > 1 ? ", " : "") + dirs[k];
  }
  firstThirtyTwo += "]";
  cotaDirs += "]";
  // A copy everywhere it can be made: every short directory, the 33rd too.
  for (int k = 0; k < 40; ++k) {
    if (k % 4 != 1) WriteDeviceFile(dirs[k] + "/x.conf", "x");
  }
  const std::string tooLongError = "failed to snprintf_s buf";
  const std::vector<std::string> eightTooLong(8, tooLongError);

  struct Source {
    const char* name;
    bool fromCota;
  };
  for (const Source& source : {Source{"COTA file", true}, Source{"environment", false}}) {
    SCOPED_TRACE(source.name);
    if (source.fromCota) WriteDeviceFile(vctest::kCotaPolicyFile, policy);
    ScopedEnv env("CUST_POLICY_DIRS", source.fromCota ? "/unused" : policy.c_str());

    // Without the COTA file its reading fails first.
    const std::vector<std::string> sourceErrors =
        source.fromCota ? std::vector<std::string>{} : std::vector<std::string>{"open file error"};
    auto After = [&](std::vector<std::string> more) {
      more.insert(more.begin(), sourceErrors.begin(), sourceErrors.end());
      return more;
    };
    EXPECT_EQ(Observe(FirstDirs).result, firstThirtyTwo);
    Observed one = Observe([] { return OneCopy("x.conf"); });
    EXPECT_EQ(one.result, "/data/d31/x.conf");
    EXPECT_EQ(one.errors, sourceErrors) << "the search stops at slot 31";
    Observed every = Observe([] { return EveryCopy("x.conf"); });
    std::string wantEvery = "[";
    for (int k = 0; k < CFG_DIR_MAX; ++k) {
      if (k % 4 != 1) wantEvery += (wantEvery.size() > 1 ? ", " : "") + dirs[k] + "/x.conf";
    }
    EXPECT_EQ(every.result, wantEvery + "]");
    EXPECT_EQ(every.errors, After(eightTooLong));
    // Every directory is copied whole into the COTA list, whatever its length.
    Observed cota = Observe(CotaDirs);
    EXPECT_EQ(cota.result, cotaDirs);
    // A download candidate under a long directory is too long to name, and absent.
    Observed download = Observe(NewestCopy);
    EXPECT_EQ(download.result, "exists=0  []");
    EXPECT_EQ(download.errors, After(std::vector<std::string>(8, "failed to snprintf_s info->path")));
    std::remove(vctest::kCotaPolicyFile);
  }

  // The recovery file holds at most 511 bytes: 39 short directories and one long.
  std::string recovery;
  for (int k = 0; k < 39; ++k) recovery += "/r" + std::to_string(k) + ":";
  recovery += "/r/" + std::string(197, 'r');
  ASSERT_LT(recovery.size(), 512u);
  WriteDeviceFile(vctest::kRecoveryPolicyFile, recovery);
  std::string wantRecovery = "[";
  for (int k = 0; k < CFG_DIR_MAX; ++k) wantRecovery += (k ? ", /r" : "/r") + std::to_string(k);
  EXPECT_EQ(Observe(FirstDirs).result, wantRecovery + "]");
}

// A device's callers are services without privileges over the files they
// meet. These checks run in a child process without them: as user 1000 when
// the tests run as root (who may read anything), or as the caller itself
// with every capability given up when the suite runs as an ordinary user.
// The caller may then own the files itself, so each mode is 0, which denies
// the owner too.
TEST(HostileFs, FilesTheCallerMayNotRead) {
  auto Deny = [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0), 0) << path; };
  // Readable by no one without privileges; the folders above stay open.
  WriteDeviceFile(vctest::kCotaPolicyFile, "/from/cota");
  Deny(vctest::kCotaPolicyFile);
  WriteDeviceFile(vctest::kVendorCotaPolicyFile, "/from/vendor/cota");
  Deny("/data/vendor/cota/cota_cfg");
  WriteDeviceFile(vctest::kRecoveryPolicyFile, "/from/recovery");
  Deny(vctest::kRecoveryPolicyFile);
  // A download file whose version cannot be read, and one whose version
  // folder may not be searched.
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile("/data/cota/para/ver/version.txt", "version=1\n");
  Deny("/data/cota/para/ver/version.txt");
  WriteDeviceFile("/data/d1/f.cfg", "x");
  WriteDeviceFile("/data/d1/ver/version.txt", "version=2\n");
  Deny("/data/d1/ver");
  // A configuration copy in a folder that may not be searched, one that may
  // not be read (it still exists), and the COTA marker behind a closed folder.
  WriteDeviceFile("/data/closed/x.conf", "x");
  Deny("/data/closed");
  WriteDeviceFile("/data/open/x.conf", "x");
  Deny("/data/open/x.conf");
  WriteDeviceFile("/data/private/marker", "1");
  Deny("/data/private");
  ASSERT_EQ(symlink("/data/private/marker", "/data/custom_cota.bin"), 0);
  ScopedEnv env("CUST_POLICY_DIRS", "/data/d1:/data/open:/data/closed:/odm/cust/x");

  static constexpr const char* kPermissionsDoNotApply = "permissions do not apply";
  std::string reported = vcfault::RunAsUnprivilegedUser([] {
    std::string report;
    auto Note = [&](const std::string& what, const Observed& seen) {
      report += what + ": " + seen.result + " {";
      for (const std::string& error : seen.errors) report += error + "; ";
      report += "}\n";
    };
    if (access(vctest::kCotaPolicyFile, R_OK) == 0) return std::string(kPermissionsDoNotApply);
    Note("system", Observe(FirstDirs));
    KyCustSetDataSourceType(1);
    Note("vendor", Observe(FirstDirs));
    KyCustSetDataSourceType(0);
    Note("download", Observe(NewestCopy));
    Note("one", Observe([] { return OneCopy("x.conf"); }));
    Note("every", Observe([] { return EveryCopy("x.conf"); }));
    Note("cota", Observe(CotaDirs));
    unsetenv("CUST_POLICY_DIRS");
    Note("recovery", Observe(FirstDirs));
    return report;
  });
  if (reported == kPermissionsDoNotApply) {
    GTEST_SKIP() << "a file of mode 0 stays readable to the child even without its capabilities (a file system "
                    "that ignores modes?), so what a caller that may not read meets cannot be shown here";
  }
  const std::string envDirs = "[/data/d1, /data/open, /data/closed, /odm/cust/x]";
  const std::string notTrue = "ro.config.region_phone_feature is not true.; ";
  const std::string want =
      "system: " + envDirs + " {open file error; }\n" +
      "vendor: " + envDirs + " {open file error; }\n" +
      "download: exists=1 /data/cota/para/f.cfg [] {open file error; failed to open path /data/cota/para/ver/version.txt err Permission "
      "denied; failed to get version from /data/cota/para/ver/version.txt; realpath fail; failed to get version "
      "from /data/d1/ver/version.txt; failed to sscanf_s version ; failed to sscanf_s version ; }\n" +
      "one: /data/open/x.conf {open file error; }\n" +
      "every: [/data/open/x.conf] {open file error; }\n" +
      "cota: [] {open file error; " + notTrue + notTrue + notTrue + notTrue + "}\n" +
      "recovery: " + kDefaultDirs + " {open file error; open file error; env CUST_POLICY_DIRS not set, use default: " +
      DEFAULT_CFG_DIR_POLICY + "; }\n";
  EXPECT_EQ(reported, want);
}
