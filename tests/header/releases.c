/* Results of veltocust.h handed to release functions, one way per MISUSE_*
 * macro, compiled as C and as C++ by release_check.cmake. Without a macro
 * every result goes to its own release function, which must compile
 * without a single warning. */
#include <stdlib.h>

#include "veltocust.h"

#ifdef __cplusplus
#include "veltocust.hpp"
#endif

void Release(void) {
#if defined(MISUSE_COTA_LIST_TO_FREE_CFG_DIR_LIST)
  free_cfg_dir_list(GetCfgDirListAfterCotaLiveUpdate());
#elif defined(MISUSE_POLICY_LIST_TO_COTA_RELEASE)
  FreeCfgDirListAfterCotaLiveUpdate(get_cfg_dir_list());
#elif defined(MISUSE_MEDIA_LIST_TO_FREE)
  free(get_cfg_dir_list_type(CUST_TYPE_MEDIA));
#elif defined(MISUSE_FILE_LIST_TO_FREE)
  free(get_cfg_files("xml/a.xml", CUST_TYPE_CONFIG));
#elif defined(MISUSE_REGION_TO_FILE_LIST_RELEASE)
  FreeCfgFileList((CfgFileList*)get_version_region());
#elif defined(MISUSE_DOWNLOAD_RECORD_TO_DIR_LIST_RELEASE)
  free_cfg_dir_list((CfgDirList*)vendor_get_download_cfg_file("ver", "xml/a.xml"));
#else
  char buf[CFG_PATH_MAX];
  free_cfg_dir_list(get_cfg_dir_list());
  free_cfg_dir_list(get_cfg_dir_list_type(CUST_TYPE_MEDIA));
  FreeCfgFileList(get_cfg_files("xml/a.xml", CUST_TYPE_CONFIG));
  FreeCfgDirListAfterCotaLiveUpdate(GetCfgDirListAfterCotaLiveUpdate());
  free(get_download_cfg_file("ver", "xml/a.xml"));
  free(vendor_get_download_cfg_file("ver", "xml/a.xml"));
  free(get_version_region());
  (void)get_one_cfg_file("xml/a.xml", CUST_TYPE_CONFIG, buf);
#ifdef __cplusplus
  /* The C++ owners release through the same functions. */
  std::size_t entries = veltocust::GetCfgDirList(CUST_TYPE_MEDIA).Dirs().size();
  entries += veltocust::GetCfgFiles("xml/a.xml").Copies().size();
  entries += veltocust::GetCotaDirList().Dirs().size();
  entries += veltocust::GetVersionRegion().view().size();
  entries += veltocust::GetOneCfgFile("xml/a.xml").value_or("").size();
  entries += veltocust::GetOneCfgFile("xml/a.xml", CUST_TYPE_CONFIG, buf) != nullptr ? 1u : 0u;
  std::optional<veltocust::DownloadRecord> record = veltocust::GetDownloadCfgFile("ver", "xml/a.xml");
  entries += record ? record->path().size() : 0u;
  record = veltocust::GetVendorDownloadCfgFile("ver", "xml/a.xml");
  entries += record && record->exists() ? 1u : 0u;
  (void)entries;
#endif
#endif
}
