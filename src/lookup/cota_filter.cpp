// The directories of the current policy that belong to COTA customisation.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cutils/properties.h>

#include "frame/log.h"
#include "frame/owners.h"
#include "shared/log_texts.h"
#include "veltocust.h"

namespace veltocust {
namespace {

constexpr const char* kRegionPhoneFeatureProperty = "ro.config.region_phone_feature";

// Always COTA directories.
constexpr std::string_view kCommonCotaPrefixes[] = {"/cust/ecota", "/cust/cotalite"};
// COTA directories only for a carrier COTA device with the marker in place.
constexpr std::string_view kCarrierCotaPrefixes[] = {
    "/cust/cota/special_cust", "/cust/cota/cust", "/product_v/special_cust", "/odm/special_cust", "/odm/cust"};

// A byte comparison over the prefix's length: "/odm/custom" starts with "/odm/cust".
template <size_t N>
bool StartsWithAny(const char* dir, const std::string_view (&prefixes)[N]) {
  for (std::string_view prefix : prefixes) {
    if (std::strncmp(dir, prefix.data(), prefix.size()) == 0) return true;
  }
  return false;
}

bool IsCotaPolicyDir(const char* dir) {
  if (dir == nullptr) {
    VC_LOGE("%s, invalid parameter", "IsCotaPolicyDir");
    return false;
  }
  return StartsWithAny(dir, kCarrierCotaPrefixes);
}

// A copy that cannot be made leaves a null at its position; the count still
// advances, and the release function visits every slot.
void StoreCopy(CfgDirList* result, int* count, const char* dir, bool common) {
  char* copy = strdup(dir);
  result->dirs[(*count)++] = copy;
  if (copy == nullptr) return;
  if (common) {
    VC_LOGI("cota cfg dir common %s", copy);
  } else {
    VC_LOGI("cota cfg dir %s", copy);
  }
}

// Carrier directories count only on a device that is not a region phone and
// carries the COTA marker as a regular file. Both are read again for every
// directory, so a live update seen mid-call takes effect at once.
bool CarrierCotaApplies() {
  char value[PROPERTY_VALUE_MAX];
  memset_s(value, sizeof(value), 0, sizeof(value));
  property_get(kRegionPhoneFeatureProperty, value, "");
  if (std::strcmp(value, "true") == 0) {
    VC_LOGI("%s is %s.", kRegionPhoneFeatureProperty, value);
    return false;
  }
  VC_LOGE("%s is not true.", kRegionPhoneFeatureProperty);
  struct stat status;
  if (memset_s(&status, sizeof(status), 0, sizeof(status)) != 0) VC_LOGE("memset st to 0 failed");
  if (stat(shared::kCotaMarkerPath, &status) != 0 || !S_ISREG(status.st_mode)) {
    VC_LOGI("%s is not exist.", shared::kCotaMarkerPath);
    return false;
  }
  VC_LOGI("%s is exist.", shared::kCotaMarkerPath);
  return true;
}

void FilterCotaDirs(const CfgDirList& source, CfgDirList* result) {
  int count = 0;
  for (const char* dir : source.dirs) {
    if (dir == nullptr) continue;
    if (StartsWithAny(dir, kCommonCotaPrefixes)) StoreCopy(result, &count, dir, /*common=*/true);
    if (CarrierCotaApplies() && IsCotaPolicyDir(dir)) StoreCopy(result, &count, dir, /*common=*/false);
  }
}

}  // namespace
}  // namespace veltocust

extern "C" VELTOCUST_API CfgDirList* GetCfgDirListAfterCotaLiveUpdate(void) {
  veltocust::DirListPtr source(get_cfg_dir_list_type(CUST_TYPE_CONFIG));
  if (!source) {
    VC_LOGE("%s: can not get cfg dir list", "GetCfgDirListAfterCotaLiveUpdate");
    return nullptr;
  }
  veltocust::HeapPtr<CfgDirList> result = veltocust::AllocCleared<CfgDirList>();
  if (!result) {
    VC_LOGE("%s: can not allocate enough memory", "GetCfgDirListAfterCotaLiveUpdate");
    return nullptr;
  }
  veltocust::FilterCotaDirs(*source, result.get());
  return result.release();
}

extern "C" VELTOCUST_API void FreeCfgDirListAfterCotaLiveUpdate(CfgDirList* list) {
  if (list == nullptr) {
    VC_LOGE("%s: invalid parameter", "FreeCfgDirListAfterCotaLiveUpdate");
    return;
  }
  std::free(list->policyText);
  list->policyText = nullptr;
  for (char*& dir : list->dirs) {
    std::free(dir);
    dir = nullptr;
  }
  std::free(list);
}
