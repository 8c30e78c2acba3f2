// get_cfg_dir_list: the configuration directory list, through the exported
// get_cfg_dir_list_type as every entry point asks for its directories, so
// that a host's own definition takes its place here too. In a file of its
// own: a compiler may bind a call to a function defined in the same file.
#include "veltocust.h"

extern "C" VELTOCUST_API CfgDirList* get_cfg_dir_list(void) { return get_cfg_dir_list_type(CUST_TYPE_CONFIG); }
