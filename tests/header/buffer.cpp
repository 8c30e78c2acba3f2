// veltocust::GetOneCfgFile() with a buffer of SIZE bytes, compiled by
// release_check.cmake: smaller than CFG_PATH_MAX it must not compile.
#include "veltocust.hpp"

char* Find() {
  static char buf[SIZE];
  return veltocust::GetOneCfgFile("xml/a.xml", CUST_TYPE_CONFIG, buf);
}
