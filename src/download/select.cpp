// Choosing the newest copy of a downloadable file across the COTA parameter
// directory and the policy directories.
#include <cstdlib>
#include <cstring>

#include "download/download_internal.h"
#include "frame/data_source.h"
#include "frame/log.h"
#include "frame/owners.h"
#include "shared/log_texts.h"
#include "veltocust.h"

namespace veltocust {
namespace {

struct Selection {
  const char* functionName;
  bool vendorOnly;  // start from the vendor directory; skip /data outside /data/vendor
};

bool StartsWith(const char* text, const char* prefix) {
  return prefix != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The vendor variant never looks at a data directory outside DATA_VENDOR_PATH.
bool IsSkippedForVendor(const char* dir) { return StartsWith(dir, DATA_PATH) && !StartsWith(dir, DATA_VENDOR_PATH); }

// On equal numbers the copy seen first stays: the baseline over every
// directory, a lower slot over a higher one.
void KeepNewer(const _cota_file_info& scratch, _cota_file_info* chosen) {
  if (chosen->exists != 0) {
    long long scratchVersion = GetDigitVersion(scratch.version);
    long long chosenVersion = GetDigitVersion(chosen->version);
    VC_LOGI(VC_FORMAT_VERSION_COMPARE, scratchVersion, chosenVersion);
    if (scratchVersion <= chosenVersion) return;
  }
  VC_LOGD(VC_FORMAT_REPLACE, scratch.path, scratch.version, chosen->path, chosen->version);
  std::memcpy(chosen, &scratch, sizeof(*chosen));
}

_cota_file_info* SelectNewestCopy(const Selection& how, const char* verDir, const char* relPath) {
  DirListPtr dirs(get_cfg_dir_list_type(CUST_TYPE_CONFIG));
  if (!dirs) {
    VC_LOGE("%s: can not allocate enough memory for dirs", how.functionName);
    return nullptr;
  }
  HeapPtr<_cota_file_info> chosen = AllocCleared<_cota_file_info>();
  if (!chosen) {
    VC_LOGE("%s: malloc res fail", how.functionName);
    return nullptr;
  }
  HeapPtr<_cota_file_info> scratch = AllocCleared<_cota_file_info>();
  if (!scratch) {
    VC_LOGE("%s: malloc tmp fail", how.functionName);
    return nullptr;
  }
  const char* baseline = COTA_PAR_VENDOR_PATH;
  if (!how.vendorOnly) {
    int dataSourceType = CurrentDataSourceType();
    VC_LOGI("KyCustType is %d", dataSourceType);
    if (dataSourceType != kVendorDataSource) baseline = COTA_PAR_PATH;
  }
  // A baseline pointed at null is a candidate that is not there.
  if (baseline != nullptr) GetFileInfo(baseline, verDir, relPath, chosen.get());
  for (const char* dir : dirs->dirs) {
    if (dir == nullptr) continue;
    if (how.vendorOnly && IsSkippedForVendor(dir)) continue;
    GetFileInfo(dir, verDir, relPath, scratch.get());
    if (scratch->exists != 0) KeepNewer(*scratch, chosen.get());
  }
  return chosen.release();
}

}  // namespace
}  // namespace veltocust

extern "C" VELTOCUST_API _cota_file_info* get_download_cfg_file(const char* verDir, const char* relPath) {
  if (verDir == nullptr || relPath == nullptr) {
    VC_LOGE("verDir or relPath is nullptr");
    return nullptr;
  }
  return veltocust::SelectNewestCopy({"get_download_cfg_file", /*vendorOnly=*/false}, verDir, relPath);
}

extern "C" VELTOCUST_API _cota_file_info* vendor_get_download_cfg_file(const char* verDir, const char* relPath) {
  if (verDir == nullptr || relPath == nullptr) {
    VC_LOGE("%s: invalid input", "vendor_get_download_cfg_file");
    return nullptr;
  }
  return veltocust::SelectNewestCopy({"vendor_get_download_cfg_file", /*vendorOnly=*/true}, verDir, relPath);
}
