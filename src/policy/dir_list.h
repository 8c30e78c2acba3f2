// The directory list as the library's own lookups take it.
#ifndef VELTOCUST_POLICY_DIR_LIST_H
#define VELTOCUST_POLICY_DIR_LIST_H

#include "veltocust.h"

namespace veltocust {

// get_cfg_dir_list_type(type), also telling how many slots it filled: they
// run from slot 0 without a gap, so a lookup need not visit the null ones.
// *dirCount is 0 when the result is null.
CfgDirList* MakeDirList(int type, int* dirCount);

}  // namespace veltocust

#endif
