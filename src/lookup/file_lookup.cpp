// Finding configuration files across the directory list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "frame/log.h"
#include "frame/owners.h"
#include "lookup/candidate_path.h"
#include "veltocust.h"

namespace veltocust {
namespace {

// Slots first to first + count - 1 all null: one test for all of them.
template <size_t First, size_t... Offsets>
bool SlotsNull(const CfgDirList& dirs, std::index_sequence<Offsets...>) {
  return (reinterpret_cast<uintptr_t>(dirs.dirs[First + Offsets]) | ...) == 0;
}
template <size_t First, size_t Count>
bool SlotsNull(const CfgDirList& dirs) {
  return SlotsNull<First>(dirs, std::make_index_sequence<Count>());
}

// The slots up to the last non-null one. A list of the library's own has no
// gap, but the list comes from the exported get_cfg_dir_list_type, which a
// host may define itself: only the list says how far it is filled. Most of
// the 32 slots are null: the upper ones are tested sixteen, eight and four
// at a time.
inline int FilledSlots(const CfgDirList& dirs) {
  static_assert(CFG_DIR_MAX == 32, "the halves and quarters below");
  int count = CFG_DIR_MAX;
  if (SlotsNull<16, 16>(dirs)) {
    count = 16;
    if (SlotsNull<8, 8>(dirs)) count = 8;
  }
  if (count >= 4) {
    const char* const* four = dirs.dirs + count - 4;
    if ((reinterpret_cast<uintptr_t>(four[0]) | reinterpret_cast<uintptr_t>(four[1]) |
         reinterpret_cast<uintptr_t>(four[2]) | reinterpret_cast<uintptr_t>(four[3])) == 0) {
      count -= 4;
    }
  }
  while (count > 0 && dirs.dirs[count - 1] == nullptr) --count;
  return count;
}

// A later directory overrides an earlier one, so the first hit from the top
// wins. buf holds it, or is empty.
void FindHighestCopy(const CfgDirList& dirs, const char* pathSuffix, char* buf) {
  for (int slot = FilledSlots(dirs) - 1; slot >= 0; --slot) {
    if (dirs.dirs[slot] == nullptr) continue;
    if (!ComposeCandidate(buf, dirs.dirs[slot], pathSuffix)) {
      VC_LOGE("failed to snprintf_s buf");
      buf[0] = '\0';
      continue;
    }
    if (CandidateExists(buf)) return;
    buf[0] = '\0';
  }
}

// A copy that cannot be made leaves its slot null and the next copy after
// the gap, which FreeCfgFileList copes with.
void AppendExistingCopies(const CfgDirList& dirs, const char* pathSuffix, CfgFileList* files) {
  char candidate[CFG_PATH_MAX];
  memset_s(candidate, sizeof(candidate), 0, sizeof(candidate));
  int count = 0;
  const int filled = FilledSlots(dirs);
  for (int slot = 0; slot < filled; ++slot) {
    if (dirs.dirs[slot] == nullptr) continue;
    if (!ComposeCandidate(candidate, dirs.dirs[slot], pathSuffix)) {
      VC_LOGE("failed to snprintf_s buf");
      continue;
    }
    if (CandidateExists(candidate)) files->paths[count++] = strdup(candidate);
  }
}

}  // namespace
}  // namespace veltocust

using veltocust::DirListPtr;
using veltocust::HeapPtr;

extern "C" VELTOCUST_API char* get_one_cfg_file(const char* pathSuffix, int type, char* buf) {
  if (pathSuffix == nullptr || buf == nullptr) {
    VC_LOGE("%s: pathSuffix or buf is nullptr", "get_one_cfg_file");
    if (buf != nullptr) buf[0] = '\0';
    return nullptr;
  }
  buf[0] = '\0';
  DirListPtr dirs(get_cfg_dir_list_type(type));
  if (!dirs) {
    VC_LOGE("%s: get cfg_dir failed", "get_one_cfg_file");
    return nullptr;
  }
  veltocust::FindHighestCopy(*dirs, pathSuffix, buf);
  return (buf[0] != '\0') ? buf : nullptr;
}

extern "C" VELTOCUST_API CfgFileList* get_cfg_files(const char* pathSuffix, int type) {
  if (pathSuffix == nullptr) {
    VC_LOGE("%s: pathSuffix is nullptr", "get_cfg_files");
    return nullptr;
  }
  DirListPtr dirs(get_cfg_dir_list_type(type));
  if (!dirs) {
    VC_LOGE("%s: dirs is nullptr", "get_cfg_files");
    return nullptr;
  }
  HeapPtr<CfgFileList> files = veltocust::AllocCleared<CfgFileList>();
  if (!files) {
    VC_LOGE("%s: can not allocate enough memory", "get_cfg_files");
    return nullptr;
  }
  veltocust::AppendExistingCopies(*dirs, pathSuffix, files.get());
  return files.release();
}

extern "C" VELTOCUST_API void FreeCfgFileList(CfgFileList* files) {
  if (files == nullptr) return;
  // Most slots are null; free(nullptr) would still be a call each.
  for (char*& path : files->paths) {
    if (path == nullptr) continue;
    std::free(path);
    path = nullptr;
  }
  std::free(files);
}
