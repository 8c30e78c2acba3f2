// Sixteen threads call every exported function at once, a few thousand
// calls each, against one fixed device tree. The library keeps no shared
// state beyond its globals, so each call must give what it gives alone, and
// ThreadSanitizer (the tsan preset) must see no race.
#include <android/log.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "device.h"
#include "scoped_property.h"
#include "veltocust.h"

using vctest::WriteDeviceFile;

namespace {

constexpr int kThreads = 16;
constexpr int kCallsPerRound = 15;

// Rounds per thread: a few thousand calls each, fewer where every
// instruction is simulated (VELTOCUST_CONCURRENCY_ROUNDS, for memcheck).
int RoundsPerThread() {
  const char* rounds = std::getenv("VELTOCUST_CONCURRENCY_ROUNDS");
  int value = (rounds != nullptr) ? std::atoi(rounds) : 0;
  return value > 0 ? value : 200;
}

// The slots up to the last non-null one.
std::string Slots(char* const* slots, int count) {
  while (count > 0 && slots[count - 1] == nullptr) --count;
  std::string text = "[";
  for (int k = 0; k < count; ++k) {
    if (k > 0) text += ", ";
    text += (slots[k] != nullptr) ? slots[k] : "null";
  }
  return text + "]";
}

std::string Info(const _cota_file_info* info) {
  if (info == nullptr) return "null";
  return std::to_string(info->exists) + " " + info->path + " [" + info->version + "]";
}

// One call of every exported function, each result written out.
std::vector<std::string> OneRound() {
  std::vector<std::string> results;
  results.reserve(kCallsPerRound);
  CfgDirList* config = get_cfg_dir_list();
  results.push_back(config ? Slots(config->dirs, CFG_DIR_MAX) : "null");
  free_cfg_dir_list(config);
  CfgDirList* media = get_cfg_dir_list_type(CUST_TYPE_MEDIA);
  results.push_back(media ? Slots(media->dirs, CFG_DIR_MAX) : "null");
  free_cfg_dir_list(media);
  char buf[CFG_PATH_MAX];
  results.push_back(get_one_cfg_file("x.conf", CUST_TYPE_CONFIG, buf) ? buf : "null");
  results.push_back(get_one_cfg_file("ring.ogg", CUST_TYPE_MEDIA, buf) ? buf : "null");
  CfgFileList* files = get_cfg_files("x.conf", CUST_TYPE_CONFIG);
  results.push_back(files ? Slots(files->paths, CFG_DIR_MAX) : "null");
  FreeCfgFileList(files);
  CfgDirList* cota = GetCfgDirListAfterCotaLiveUpdate();
  results.push_back(cota ? Slots(cota->dirs, CFG_DIR_MAX) : "null");
  FreeCfgDirListAfterCotaLiveUpdate(cota);
  _cota_file_info* newest = get_download_cfg_file("ver", "f.cfg");
  results.push_back(Info(newest));
  std::free(newest);
  _cota_file_info* vendorNewest = vendor_get_download_cfg_file("ver", "f.cfg");
  results.push_back(Info(vendorNewest));
  std::free(vendorNewest);
  char* region = get_version_region();
  results.push_back(region ? region : "null");
  std::free(region);
  // Setting the value it already has changes no result, and shows the
  // setter racing with every reader is safe.
  KyCustSetDataSourceType(0);
  results.push_back(std::to_string(KyCustGetDataSourceType()));
  results.push_back(GetParaInstallPathSystem());
  results.push_back(GetParaInstallPathVendor());
  results.push_back(get_environment("HOME") == nullptr ? "null" : "set");
  results.push_back(std::to_string(CUST_TYPE_CONFIG) + std::to_string(CUST_TYPE_MEDIA));
  FreeCfgFileList(nullptr);
  free_cfg_dir_list(nullptr);
  results.push_back("released null");
  return results;
}

std::atomic<long> gLogLines{0};
void CountLine(const struct __android_logger_data*, const char*) { gLogLines.fetch_add(1, std::memory_order_relaxed); }

void BuildDeviceTree() {
  WriteDeviceFile(vctest::kCotaPolicyFile,
                  "/system/etc:/vendor/etc:/cust/ecota/etc:/odm/cust/etc:/data/cota:/data/vendor/etc");
  WriteDeviceFile("/vendor/etc/x.conf", "x");
  WriteDeviceFile("/data/cota/x.conf", "x");
  WriteDeviceFile("/vendor/ring.ogg", "x");
  WriteDeviceFile("/data/custom_cota.bin", "1");
  for (const char* dir : {"/data/cota/para", "/data/vendor/cota/para", "/data/cota", "/data/vendor/etc"}) {
    WriteDeviceFile(std::string(dir) + "/f.cfg", "x");
  }
  WriteDeviceFile("/data/cota/para/ver/version.txt", "version=1.0.0\n");
  WriteDeviceFile("/data/vendor/cota/para/ver/version.txt", "name=vendor\nversion=1.2\n");
  WriteDeviceFile("/data/cota/ver/version.txt", "version=1.0.7\n");
  WriteDeviceFile("/data/vendor/etc/ver/version.txt", "version=1.1\n");
}

// The region properties of the tree, as the test found them afterwards.
struct RegionProperties {
  vctest::ScopedProperty operatorCode{"zel.config.optb", ""};
  vctest::ScopedProperty vendor{"zel.sys.vendor", "orange"};
  vctest::ScopedProperty country{"zel.sys.country", "all"};
};

}  // namespace

TEST(Concurrency, SixteenThreadsCallEveryFunctionAndAgreeWithOneThread) {
  BuildDeviceTree();
  RegionProperties properties;
  const int savedPriority = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(CountLine);
  gLogLines = 0;
  const std::vector<std::string> want = OneRound();
  const long linesPerRound = gLogLines.exchange(0);
  // The tree is what the expectations say, so that agreement means something.
  ASSERT_EQ(want.size(), static_cast<size_t>(kCallsPerRound));
  EXPECT_EQ(want[0], "[/system/etc, /vendor/etc, /cust/ecota/etc, /odm/cust/etc, /data/cota, /data/vendor/etc]");
  EXPECT_EQ(want[1], "[/system, /vendor, /cust/ecota, /odm/cust, /data/cota, /data/vendor]");
  EXPECT_EQ(want[2], "/data/cota/x.conf");
  EXPECT_EQ(want[3], "/vendor/ring.ogg");
  EXPECT_EQ(want[4], "[/vendor/etc/x.conf, /data/cota/x.conf]");
  EXPECT_EQ(want[5], "[/cust/ecota/etc, /odm/cust/etc]");
  EXPECT_EQ(want[6], "1 /data/cota/f.cfg [1.0.7]");
  EXPECT_EQ(want[7], "1 /data/vendor/cota/para/f.cfg [1.2]");
  EXPECT_EQ(want[8], "eu");
  EXPECT_EQ(want[9], "0");
  EXPECT_GT(linesPerRound, 0);

  const int rounds = RoundsPerThread();
  std::mutex lock;
  std::condition_variable go;
  bool started = false;
  std::atomic<int> mismatches{0};
  std::string firstMismatch;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      {
        // All at once: no thread gets a head start on the others.
        std::unique_lock<std::mutex> guard(lock);
        go.wait(guard, [&] { return started; });
      }
      for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> got = OneRound();
        if (got == want) continue;
        if (mismatches.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> guard(lock);
          firstMismatch = ::testing::PrintToString(got);
        }
      }
    });
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    started = true;
  }
  go.notify_all();
  for (std::thread& thread : threads) thread.join();
  __android_log_set_logger(__android_log_stderr_logger);
  __android_log_set_minimum_priority(savedPriority);

  EXPECT_EQ(mismatches.load(), 0) << "first: " << firstMismatch << "\nwant: " << ::testing::PrintToString(want);
  // Every line of every call arrived: none lost or doubled under load.
  EXPECT_EQ(gLogLines.load(), linesPerRound * kThreads * rounds);
}
