/* The public header from plain C: the records, constants, variables and
 * functions a C caller sees, built and linked. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltocust.h"

/* Checks record layouts, constants and a few calls one after another, counting failures instead of
   stopping, so a single run reports every mismatch on stderr. The count decides the exit status: 0
   only when it is still zero. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_consumer: %s\n", what);
    ++failures;
  }
}

int main(void) {
  CfgDirList* list;
  CfgFileList* files;
  char buf[CFG_PATH_MAX];

  /* With version at 100 and exists at 200, a total of 201 leaves exists one byte and no padding
     after it. */
  check(sizeof(_cota_file_info) == 201, "_cota_file_info is 201 bytes");
  check(offsetof(_cota_file_info, version) == 100, "version at offset 100");
  check(offsetof(_cota_file_info, exists) == 200, "exists at offset 200");
  check(sizeof(CfgDirList) == 33 * sizeof(char*), "CfgDirList has 33 slots");
  check(sizeof(CfgFileList) == 32 * sizeof(char*), "CfgFileList has 32 slots");
  check(CUST_TYPE_CONFIG == 0 && CUST_TYPE_MEDIA == 1, "directory type constants");
  check(strcmp(GetParaInstallPathSystem(), "/data/cota/para") == 0, "system install path");

  list = get_cfg_dir_list_type(CUST_TYPE_MEDIA);
  check(list != NULL && strcmp(list->dirs[2], "/vendor") == 0, "media list cuts /etc");
  free_cfg_dir_list(list);

  files = get_cfg_files("nothing/here.xml", CUST_TYPE_CONFIG);
  /* Finding nothing still yields a list, whose null first slot marks it as empty; it is released
     like any other. */
  check(files != NULL && files->paths[0] == NULL, "no copies of a missing file");
  FreeCfgFileList(files);
  check(get_one_cfg_file("nothing/here.xml", CUST_TYPE_CONFIG, buf) == NULL, "missing file not found");

  KyCustSetDataSourceType(0);
  if (failures == 0) puts("c_consumer: ok");
  return failures == 0 ? 0 : 1;
}
