// A host may define get_cfg_dir_list_type itself: every entry point of the
// library that needs directories asks the exported symbol, so the host's
// definition (this program's, below) takes the library's place in all of
// them alike. Compiler or linker options that bind the library's calls to
// its own definition (-fno-semantic-interposition, -Bsymbolic, LTO) show
// here as answers from the library's default policy instead.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "veltocust.h"

using vctest::kError;
using vctest::LogCapture;
using vctest::WriteDeviceFile;

namespace {

enum class HostMode { kOwnList, kNoList, kLibraryList };
HostMode gMode = HostMode::kLibraryList;
std::vector<int> gTypesAsked;  // one entry per call of the host's definition

// The host's own policy, with a gap at slot 1, which a list of the
// library's own never has.
constexpr const char* kHostDirs[] = {"/host/low", nullptr, "/cust/ecota/host", "/host/high"};

CfgDirList* HostList() {
  // Laid out as the library's lists are, so that free_cfg_dir_list
  // releases it: the block and the one text the dirs point into.
  std::string text;
  for (const char* dir : kHostDirs) {
    if (dir != nullptr) text += std::string(dir) + '\0';
  }
  auto* list = static_cast<CfgDirList*>(std::calloc(1, sizeof(CfgDirList)));
  if (list == nullptr) return nullptr;
  list->policyText = static_cast<char*>(std::malloc(text.size()));
  if (list->policyText == nullptr) {
    std::free(list);
    return nullptr;
  }
  std::memcpy(list->policyText, text.data(), text.size());
  const char* next = list->policyText;
  for (size_t slot = 0; slot < sizeof(kHostDirs) / sizeof(kHostDirs[0]); ++slot) {
    if (kHostDirs[slot] == nullptr) continue;
    list->dirs[slot] = const_cast<char*>(next);
    next += std::strlen(next) + 1;
  }
  return list;
}

// The library's own definition, for a host that wraps it.
CfgDirList* LibraryList(int type) {
  using Get = CfgDirList* (*)(int);
  static Get library = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "get_cfg_dir_list_type"));
  return library != nullptr ? library(type) : nullptr;
}

// Sets the host's behaviour for a scope, then back to wrapping the library.
class ScopedHostMode {
 public:
  explicit ScopedHostMode(HostMode mode) {
    gMode = mode;
    gTypesAsked.clear();
  }
  ~ScopedHostMode() { gMode = HostMode::kLibraryList; }
};

}  // namespace

extern "C" CfgDirList* get_cfg_dir_list_type(int type) {
  gTypesAsked.push_back(type);
  switch (gMode) {
    case HostMode::kOwnList: return HostList();
    case HostMode::kNoList: return nullptr;
    case HostMode::kLibraryList: break;
  }
  return LibraryList(type);
}

namespace {

// Every entry point that needs directories, its answer as a short text.
struct EntryPoint {
  const char* name;
  std::function<std::string()> call;
  int typeAsked;
};

std::string DescribeDirs(const CfgDirList* list) {
  if (list == nullptr) return "null";
  std::string described = "[";
  for (const char* dir : list->dirs) {
    if (dir != nullptr) described += std::string(described.size() > 1 ? " " : "") + dir;
  }
  return described + "]";
}

std::string DescribeDownload(_cota_file_info* info) {
  if (info == nullptr) return "null";
  std::string described = std::string(info->exists != 0 ? "exists " : "absent ") + info->path + " [" +
                          info->version + "]";
  std::free(info);
  return described;
}

std::vector<EntryPoint> EveryEntryPoint() {
  return {
      {"get_cfg_dir_list",
       [] {
         CfgDirList* list = get_cfg_dir_list();
         std::string described = DescribeDirs(list);
         free_cfg_dir_list(list);
         return described;
       },
       CUST_TYPE_CONFIG},
      {"get_one_cfg_file",
       [] {
         char buf[CFG_PATH_MAX];
         return get_one_cfg_file("x.conf", CUST_TYPE_MEDIA, buf) != nullptr ? std::string(buf) : "null";
       },
       CUST_TYPE_MEDIA},
      {"get_cfg_files",
       [] {
         CfgFileList* files = get_cfg_files("x.conf", CUST_TYPE_CONFIG);
         if (files == nullptr) return std::string("null");
         std::string described = "[";
         for (const char* path : files->paths) {
           if (path != nullptr) described += std::string(described.size() > 1 ? " " : "") + path;
         }
         FreeCfgFileList(files);
         return described + "]";
       },
       CUST_TYPE_CONFIG},
      {"GetCfgDirListAfterCotaLiveUpdate",
       [] {
         CfgDirList* list = GetCfgDirListAfterCotaLiveUpdate();
         std::string described = DescribeDirs(list);
         if (list != nullptr) FreeCfgDirListAfterCotaLiveUpdate(list);
         return described;
       },
       CUST_TYPE_CONFIG},
      {"get_download_cfg_file", [] { return DescribeDownload(get_download_cfg_file("ver", "d.cfg")); },
       CUST_TYPE_CONFIG},
      {"vendor_get_download_cfg_file",
       [] { return DescribeDownload(vendor_get_download_cfg_file("ver", "d.cfg")); }, CUST_TYPE_CONFIG},
  };
}

// Copies under the host's directories and under the library's default
// ones, so that an answer shows whose list it came from.
void LayCopies() {
  for (const char* dir : {"/host/low", "/host/high", "/vendor/etc", "/data/cota"}) {
    WriteDeviceFile(std::string(dir) + "/x.conf", "x");
  }
  WriteDeviceFile("/host/high/d.cfg", "x");
  WriteDeviceFile("/host/high/ver/version.txt", "version=2.0\n");
  WriteDeviceFile("/vendor/etc/d.cfg", "x");
  WriteDeviceFile("/vendor/etc/ver/version.txt", "version=9.0\n");
}

}  // namespace

TEST(DirListInterpose, EveryEntryPointTakesTheHostsList) {
  LayCopies();
  const std::vector<std::string> want = {
      "[/host/low /cust/ecota/host /host/high]",
      "/host/high/x.conf",
      "[/host/low/x.conf /host/high/x.conf]",
      "[/cust/ecota/host]",
      "exists /host/high/d.cfg [2.0]",
      "exists /host/high/d.cfg [2.0]",
  };
  std::vector<EntryPoint> entryPoints = EveryEntryPoint();
  ASSERT_EQ(entryPoints.size(), want.size());
  for (size_t k = 0; k < entryPoints.size(); ++k) {
    SCOPED_TRACE(entryPoints[k].name);
    ScopedHostMode host(HostMode::kOwnList);
    EXPECT_EQ(entryPoints[k].call(), want[k]);
    EXPECT_EQ(gTypesAsked, std::vector<int>{entryPoints[k].typeAsked}) << "the types the host was asked for";
  }
}

// The host's null is every entry point's failure to get a list.
TEST(DirListInterpose, EveryEntryPointFailsWithTheHostsNull) {
  LayCopies();
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"null", {}},
      {"null", {"get_one_cfg_file: get cfg_dir failed"}},
      {"null", {"get_cfg_files: dirs is nullptr"}},
      {"null", {"GetCfgDirListAfterCotaLiveUpdate: can not get cfg dir list"}},
      {"null", {"get_download_cfg_file: can not allocate enough memory for dirs"}},
      {"null", {"vendor_get_download_cfg_file: can not allocate enough memory for dirs"}},
  };
  std::vector<EntryPoint> entryPoints = EveryEntryPoint();
  ASSERT_EQ(entryPoints.size(), want.size());
  for (size_t k = 0; k < entryPoints.size(); ++k) {
    SCOPED_TRACE(entryPoints[k].name);
    ScopedHostMode host(HostMode::kNoList);
    LogCapture log;
    EXPECT_EQ(entryPoints[k].call(), want[k].first);
    std::vector<std::string> errors;
    for (const vctest::LogLine& line : log.Lines()) {
      if (line.priority == kError) errors.push_back(line.message);
    }
    EXPECT_EQ(errors, want[k].second);
    EXPECT_EQ(gTypesAsked.size(), 1u);
  }
}

// A host that only wraps the library's definition changes no answer.
TEST(DirListInterpose, AHostThatWrapsTheLibrarysDefinitionChangesNothing) {
  LayCopies();
  ASSERT_NE(dlsym(RTLD_NEXT, "get_cfg_dir_list_type"), nullptr) << dlerror();
  const std::vector<std::string> want = {
      "[/system/morvi /system/global /vendor/etc /odm/etc /product/etc /vt_odm /vt_oem /data/cust /cust_spec "
      "/data/cota]",
      "/data/cota/x.conf",
      "[/vendor/etc/x.conf /data/cota/x.conf]",
      "[]",
      "exists /vendor/etc/d.cfg [9.0]",
      "exists /vendor/etc/d.cfg [9.0]",
  };
  std::vector<EntryPoint> entryPoints = EveryEntryPoint();
  ASSERT_EQ(entryPoints.size(), want.size());
  for (size_t k = 0; k < entryPoints.size(); ++k) {
    SCOPED_TRACE(entryPoints[k].name);
    ScopedHostMode host(HostMode::kLibraryList);
    EXPECT_EQ(entryPoints[k].call(), want[k]);
    EXPECT_EQ(gTypesAsked, std::vector<int>{entryPoints[k].typeAsked});
  }
}
