// A host may interpose __android_log_print, the one call the platform
// documents: every line of the library must reach it, with a null tag.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <android/log.h>

#include <gtest/gtest.h>

#include "device.h"
#include "veltocust.h"

namespace {

struct Call {
  int priority;
  bool nullTag;
  std::string message;
};
std::mutex gLock;
std::vector<Call> gCalls;

}  // namespace

// Defined in the test program under the platform's name, so the library's calls arrive here. The
// line is formatted before the lock is taken, and text beyond 1023 characters is cut.
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(gLock);
  gCalls.push_back({priority, tag == nullptr, message});
  return 1;
}

TEST(LogInterpose, EveryLineReachesThePrintCallWithANullTag) {
  {
    // The inner scope gives the lock back before the library is called. Its log lines take gLock
    // on this same thread, which would deadlock if it were still held.
    std::lock_guard<std::mutex> guard(gLock);
    gCalls.clear();
  }
  vctest::ScopedDataSource source(3);
  KyCustGetDataSourceType();
  get_environment("x");
  free_cfg_dir_list(get_cfg_dir_list());
  vctest::WriteDeviceFile("/data/cota/para/a.xml", "");
  free(get_download_cfg_file("v", "a.xml"));
  FreeCfgDirListAfterCotaLiveUpdate(nullptr);
  std::lock_guard<std::mutex> guard(gLock);
  // Without a minimum count, the loop over the tags would pass on an empty list.
  ASSERT_GE(gCalls.size(), 8u);
  for (const Call& call : gCalls) {
    SCOPED_TRACE(call.message);
    EXPECT_TRUE(call.nullTag);
  }
  // Matches the complete message together with its priority, so a changed prefix or level fails.
  // It reads gCalls under the guard taken above.
  auto has = [](int priority, const std::string& message) {
    for (const Call& call : gCalls) {
      if (call.priority == priority && call.message == message) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(ANDROID_LOG_INFO, "KyCustType changed from 0 to 3"));
  EXPECT_TRUE(has(ANDROID_LOG_DEBUG, "get_environment use weak x"));
  EXPECT_TRUE(has(ANDROID_LOG_ERROR, "realpath fail"));
  EXPECT_TRUE(has(ANDROID_LOG_ERROR, "FreeCfgDirListAfterCotaLiveUpdate: invalid parameter"));
}
