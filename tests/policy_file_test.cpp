// Policy files that are not plain small files: the source counts as empty,
// with its error line, and the next source is used, promptly.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::DirList;
using vctest::kError;
using vctest::LogCapture;
using vctest::ScopedEnv;
using vctest::ScopedValue;

namespace {

std::string FirstDir() {
  DirList list(get_cfg_dir_list());
  if (list == nullptr || list->dirs[0] == nullptr) return "<none>";
  return list->dirs[0];
}

// The first directory, from a call that must not wait for the entry at
// path: should it block there (a FIFO without a writer), the test fails
// and names it instead of hanging.
std::string FirstDirWithoutWaitingFor(const std::string& path) {
  std::string first = "<blocked>";
  vctest::ReturnsWithin(std::chrono::seconds(20), path, "get_cfg_dir_list", [&] { first = FirstDir(); });
  return first;
}

enum class Kind { kFifo, kSocket, kDirectory, kSparse4GiBPlus1 };

void Make(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::kFifo: vctest::MakeFifo(path); break;
    case Kind::kSocket: vctest::MakeSocket(path); break;
    case Kind::kDirectory: vctest::MakeDeviceDir(path); break;
    case Kind::kSparse4GiBPlus1: vctest::MakeSparseFile(path, (1LL << 32) + 1); break;
  }
}

}  // namespace

TEST(PolicyFile, OddEntriesAtTheCotaPathFallBackToTheEnvironment) {
  const std::string seekError = std::string("set point to end of file: ") + vctest::kCotaPolicyFile + " fail";
  struct Case {
    Kind kind;
    std::vector<std::string> acceptedErrors;  // what the kernel says differs by file system for folders
  };
  const Case cases[] = {
      {Kind::kFifo, {seekError}},
      {Kind::kSocket, {"open file error"}},
      {Kind::kDirectory,
       {seekError, "read data to buffer error",
        "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 2147483647, 4096"}},
      {Kind::kSparse4GiBPlus1,
       {"GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 2147483647, 4096"}},
  };
  ScopedEnv env("CUST_POLICY_DIRS", "/from/env");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::string path = vctest::kCotaPolicyFile;
    std::remove(path.c_str());
    rmdir(path.c_str());
    Make(c.kind, path);
    int descriptorsBefore = vctest::OpenDescriptors();
    LogCapture log;
    EXPECT_EQ(FirstDirWithoutWaitingFor(path), "/from/env");
    int matched = 0;
    for (const std::string& error : c.acceptedErrors) matched += log.Count(kError, error);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(vctest::OpenDescriptors(), descriptorsBefore);
  }
}

TEST(PolicyFile, OddEntriesAtTheRecoveryPathFallBackToTheDefault) {
  const char* kDefaultFirst = "/system/morvi";
  {
    vctest::MakeFifo(vctest::kRecoveryPolicyFile);
    LogCapture log;
    EXPECT_EQ(FirstDirWithoutWaitingFor(vctest::kRecoveryPolicyFile), kDefaultFirst);
    EXPECT_TRUE(log.Has(kError, "set point to end of file: /tmp/cust_policy_dirs fail"));
  }
  {
    // A character device has no size.
    ScopedValue<const char*> recovery(RECOVERY_CUST_DIRS_PATH, "/dev/null");
    LogCapture log;
    EXPECT_EQ(FirstDir(), kDefaultFirst);
    EXPECT_TRUE(log.Has(kError, "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 0, 512"));
  }
  {
    std::remove(vctest::kRecoveryPolicyFile);
    vctest::MakeSparseFile(vctest::kRecoveryPolicyFile, (1LL << 32) + 1);
    LogCapture log;
    EXPECT_EQ(FirstDir(), kDefaultFirst);
    EXPECT_TRUE(
        log.Has(kError, "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 2147483647, 512"));
  }
}

TEST(PolicyFile, EmbeddedNulEndsTheCotaText) {
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, std::string("/a:/b\0/hidden", 13));
  DirList list(get_cfg_dir_list());
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->dirs[0], "/a");
  EXPECT_STREQ(list->dirs[1], "/b");
  EXPECT_EQ(list->dirs[2], nullptr);
}
