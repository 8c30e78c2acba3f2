// The directory list: the policy text split at ':' into at most 32 slots.
#include <cstdlib>
#include <cstring>

#include "frame/log.h"
#include "frame/owners.h"
#include "policy/policy_source.h"
#include "veltocust.h"

namespace veltocust {
namespace {

// Each ':' ends a directory; an empty segment stays an empty string. After
// the 32nd directory the rest of the text is ignored.
void SplitPolicy(char* policyText, CfgDirList* list) {
  char* cursor = policyText;
  for (int slot = 0; slot < CFG_DIR_MAX; ++slot) {
    list->dirs[slot] = cursor;
    char* colon = std::strchr(cursor, ':');
    if (colon == nullptr) return;
    *colon = '\0';
    cursor = colon + 1;
  }
}

// Media files live beside the etc directories: "/vendor/etc" -> "/vendor".
// Only a first occurrence that ends the directory, and is not all of it, goes.
void CutMediaSuffix(CfgDirList* list) {
  const char* suffix = CFG_SUFFIX;
  if (suffix == nullptr) return;
  size_t suffixLength = std::strlen(suffix);
  for (int slot = 0; slot < CFG_DIR_MAX && list->dirs[slot] != nullptr; ++slot) {
    char* dir = list->dirs[slot];
    char* found = std::strstr(dir, suffix);
    if (found != nullptr && found != dir && std::strlen(found) == suffixLength) *found = '\0';
  }
}

}  // namespace
}  // namespace veltocust

using veltocust::AllocCleared;
using veltocust::HeapPtr;

extern "C" VELTOCUST_API CfgDirList* get_cfg_dir_list_type(int type) {
  HeapPtr<CfgDirList> list = AllocCleared<CfgDirList>();
  if (!list) {
    VC_LOGE("%s: can not allocate enough memory", "get_cfg_dir_list_type");
    return nullptr;
  }
  // Null after its own error line: the copy could not be made, or there is
  // no policy at all.
  list->policyText = veltocust::GetCfgDirRealPolicyValue();
  if (list->policyText == nullptr) return nullptr;
  veltocust::SplitPolicy(list->policyText, list.get());
  if (type == 1) veltocust::CutMediaSuffix(list.get());
  return list.release();
}

// Every entry point that needs directories asks the exported
// get_cfg_dir_list_type, through the PLT, so that a host's own definition
// takes its place for all of them; none of them is defined in this file,
// where a compiler may bind a call to the definition (clang does with
// -fno-semantic-interposition). get_cfg_dir_list is in dir_list_config.cpp.

extern "C" VELTOCUST_API void free_cfg_dir_list(CfgDirList* list) {
  if (list == nullptr) return;
  // The dirs point into policyText; they are never freed one by one.
  std::free(list->policyText);
  std::free(list);
}
