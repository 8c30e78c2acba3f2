/* Preloaded into the tool by a test, never shipped: every library call
 * that hands out a result gives none, as the library does when it runs
 * out of memory. */
#include <stddef.h>

#include "veltocust.h"

CfgDirList* get_cfg_dir_list_type(int type) {
  (void)type;
  return NULL;
}
CfgFileList* get_cfg_files(const char* pathSuffix, int type) {
  (void)pathSuffix;
  (void)type;
  return NULL;
}
CfgDirList* GetCfgDirListAfterCotaLiveUpdate(void) { return NULL; }
_cota_file_info* get_download_cfg_file(const char* verDir, const char* relPath) {
  (void)verDir;
  (void)relPath;
  return NULL;
}
_cota_file_info* vendor_get_download_cfg_file(const char* verDir, const char* relPath) {
  (void)verDir;
  (void)relPath;
  return NULL;
}
char* get_version_region(void) { return NULL; }
