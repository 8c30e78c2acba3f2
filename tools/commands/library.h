// The library's results, each released through the function the header
// names for it, and the small readings every command shares.
#ifndef VELTOCUST_TOOL_COMMANDS_LIBRARY_H
#define VELTOCUST_TOOL_COMMANDS_LIBRARY_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/request.h"
#include "veltocust.h"

namespace vctool {

struct DirListFree {
  void operator()(CfgDirList* list) const { free_cfg_dir_list(list); }
};
struct FileListFree {
  void operator()(CfgFileList* files) const { FreeCfgFileList(files); }
};
struct CotaListFree {
  void operator()(CfgDirList* list) const { FreeCfgDirListAfterCotaLiveUpdate(list); }
};
struct CFree {
  void operator()(void* block) const { std::free(block); }
};
using DirListPtr = std::unique_ptr<CfgDirList, DirListFree>;
using FileListPtr = std::unique_ptr<CfgFileList, FileListFree>;
using CotaListPtr = std::unique_ptr<CfgDirList, CotaListFree>;
template <class T>
using CBlock = std::unique_ptr<T, CFree>;

struct Slot {
  int number;
  std::string dir;
};

inline int DirectoryType(const Request& request) { return request.media ? CUST_TYPE_MEDIA : CUST_TYPE_CONFIG; }
inline const char* DirectoryTypeName(const Request& request) { return request.media ? "media" : "config"; }

// The filled slots of get_cfg_dir_list_type(type). Throws LibraryFailure.
std::vector<Slot> DirectorySlots(int type);
// Every existing copy from get_cfg_files, lowest priority first; a slot the
// library could not fill is skipped. Throws LibraryFailure.
std::vector<std::string> ExistingCopies(const std::string& path, int type);
// get_one_cfg_file's answer.
std::optional<std::string> EffectiveCopy(const std::string& path, int type);

// A fixed-size field of _cota_file_info, up to its terminator.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace vctool

#endif
