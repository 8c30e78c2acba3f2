// A version file is read line by line to its first version line or its
// end, whatever its size. A sparse file of 4 GiB + 1 byte takes a second or
// two natively, minutes under emulation, and too long under memcheck, which
// leaves this test out (the smaller files of the hostile file system tests
// take the same path); so it has its own executable and time limit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "fault_support.h"
#include "veltocust.h"

TEST(HostileFs, SparseVersionTxtIsReadToItsFirstVersionOrItsEnd) {
  const std::string versionFile = "/data/cota/para/ver/version.txt";
  vctest::WriteDeviceFile("/data/cota/para/f.cfg", "x");
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/nowhere");
  constexpr long long kSize = (1LL << 32) + 1;
  const std::string lastLine = "\nversion=3\n";
  struct Case {
    const char* name;
    long long textAt;
    std::string text;
    const char* version;
  };
  // Past 4 GiB, where a size kept in 32 bits would have wrapped; the rest
  // of the file is NUL bytes, which hold no "=".
  const Case cases[] = {
      {"the version first: the hole is never read", 0, "version=2\n", "2"},
      {"the version in the last line, past 4 GiB", kSize - static_cast<long long>(lastLine.size()), lastLine, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vctest::MakeSparseFile(versionFile, kSize);
    int fd = open(versionFile.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, c.text.data(), c.text.size(), static_cast<off_t>(c.textAt)),
              static_cast<ssize_t>(c.text.size()));
    close(fd);
    vcfault::Observed seen = vcfault::Observe(
        [] {
          _cota_file_info* info = get_download_cfg_file("ver", "f.cfg");
          std::string described = vcfault::DescribeInfo(info);
          std::free(info);
          return described;
        },
        /*hangSeconds=*/240);
    EXPECT_EQ(seen.result, std::string("exists=1 /data/cota/para/f.cfg [") + c.version + "]");
    EXPECT_EQ(seen.errors, std::vector<std::string>{});
    std::remove(versionFile.c_str());
  }
}
