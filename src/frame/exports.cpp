// The library's fixed boundary: constants, re-pointable path variables, the
// process-wide data source type, the install path accessors and a weak hook.
#include <atomic>

#include "frame/data_source.h"
#include "frame/log.h"
#include "veltocust.h"

extern "C" {
VELTOCUST_API extern const int CUST_TYPE_CONFIG = 0;
VELTOCUST_API extern const int CUST_TYPE_MEDIA = 1;

VELTOCUST_API const char* RECOVERY_CUST_DIRS_PATH = "/tmp/cust_policy_dirs";
VELTOCUST_API const char* COTA_LIVE_UPDATE_CUST_DIRS_PATH = "/data/cota/cota_cfg/cust_policy_dirs.cfg";
VELTOCUST_API const char* COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH =
    "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg";
VELTOCUST_API const char* COTA_PAR_PATH = "/data/cota/para";
VELTOCUST_API const char* COTA_PAR_VENDOR_PATH = "/data/vendor/cota/para";
VELTOCUST_API const char* DATA_PATH = "/data";
VELTOCUST_API const char* DATA_VENDOR_PATH = "/data/vendor";
VELTOCUST_API const char* CHN = "156";
VELTOCUST_API const char* ISR = "376";
VELTOCUST_API const char* ENV_CUST_POLICY_DIRS = "CUST_POLICY_DIRS";
VELTOCUST_API const char* CFG_SUFFIX = "/etc";
VELTOCUST_API const char* DEFAULT_CFG_DIR_POLICY =
    "/system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:/vt_odm:/vt_oem:/data/cust:/cust_spec:"
    "/data/cota";
VELTOCUST_API const char* PARA_SYSTEM_INSTALL_PATH = "/data/cota/para";
VELTOCUST_API const char* PARA_VENDOR_INSTALL_PATH = "/data/vendor/cota/para";
}

namespace veltocust {
namespace {
// Relaxed: a setter racing with readers must not be undefined behaviour, but
// the library promises no ordering with anything else.
std::atomic<int> gDataSourceType{0};
}  // namespace

int CurrentDataSourceType() { return gDataSourceType.load(std::memory_order_relaxed); }

}  // namespace veltocust

extern "C" VELTOCUST_API void KyCustSetDataSourceType(int type) {
  VC_LOGI("KyCustType changed from %d to %d", veltocust::CurrentDataSourceType(), type);
  veltocust::gDataSourceType.store(type, std::memory_order_relaxed);
}

VELTOCUST_API int KyCustGetDataSourceType() {
  VC_LOGI("KyCustType is %d", veltocust::CurrentDataSourceType());
  return veltocust::CurrentDataSourceType();
}

extern "C" VELTOCUST_API const char* GetParaInstallPathSystem(void) { return PARA_SYSTEM_INSTALL_PATH; }

extern "C" VELTOCUST_API const char* GetParaInstallPathVendor(void) { return PARA_VENDOR_INSTALL_PATH; }

// Weak, so a definition elsewhere in the process takes the place of this one.
VELTOCUST_API __attribute__((weak)) void* get_environment(const char* name) {
  VC_LOGD("get_environment use weak %s", name != nullptr ? name : "(null)");
  return nullptr;
}
