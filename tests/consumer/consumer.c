/* A component built against the installed libveltocust, as another
 * project would build it: through find_package(veltocust) or pkg-config.
 * Run in a clean device root, it must see the built-in policy. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <veltocust.h>
#ifdef CONSUMER_WITH_HOSTPROPS
#include <cutils/properties.h>
#endif

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(void) {
  CfgDirList* media = get_cfg_dir_list_type(CUST_TYPE_MEDIA);
  int count = 0;
  char* region;

  check(media != NULL, "get_cfg_dir_list_type gave a list");
  if (media != NULL) {
    printf("consumer: media directories");
    while (count < CFG_DIR_MAX && media->dirs[count] != NULL) {
      printf(" %s", media->dirs[count]);
      ++count;
    }
    printf("\n");
    check(count == 10, "the built-in policy names ten directories");
    check(count > 2 && strcmp(media->dirs[2], "/vendor") == 0, "the media list cuts /vendor/etc to /vendor");
    free_cfg_dir_list(media);
  }
  check(strcmp(GetParaInstallPathVendor(), "/data/vendor/cota/para") == 0, "vendor install path");

#ifdef CONSUMER_WITH_HOSTPROPS
  /* The stand-in's table is the one the library reads. */
  check(property_set("zel.config.optb", "156") == 0, "property_set");
#endif
  region = get_version_region();
  check(region != NULL, "get_version_region gave a string");
  if (region != NULL) {
#ifdef CONSUMER_WITH_HOSTPROPS
    check(strcmp(region, "cn") == 0, "operator code 156 gives the region cn");
#else
    check(strcmp(region, "") == 0, "no properties give an empty region");
#endif
    free(region);
  }

  if (failures != 0) return 1;
  printf("consumer: ok\n");
  return 0;
}
