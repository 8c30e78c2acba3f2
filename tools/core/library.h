// The small readings of the library every command shares. Its results are
// held by the owners of veltocust.hpp, each released by the function the
// header names for it.
#ifndef VELTOCUST_TOOL_CORE_LIBRARY_H
#define VELTOCUST_TOOL_CORE_LIBRARY_H

#include <optional>
#include <string>
#include <vector>

#include "core/request.h"
#include "veltocust.hpp"

namespace vctool {

struct Slot {
  int number;
  std::string dir;
};

inline int DirectoryType(const Request& request) { return request.media ? CUST_TYPE_MEDIA : CUST_TYPE_CONFIG; }
inline const char* DirectoryTypeName(const Request& request) { return request.media ? "media" : "config"; }

// A directory type as a call names it, for -v: "CUST_TYPE_CONFIG".
std::string TypeArgument(int type);

// The library's calls below are each a LibraryCall for -v.
// The filled slots of get_cfg_dir_list_type(type). Throws LibraryFailure.
std::vector<Slot> DirectorySlots(int type);
// Every existing copy from get_cfg_files, lowest priority first; a slot the
// library could not fill is skipped. Throws LibraryFailure.
std::vector<std::string> ExistingCopies(const std::string& path, int type);
// get_one_cfg_file's answer.
std::optional<std::string> EffectiveCopy(const std::string& path, int type);

// KyCustGetDataSourceType(): the library's own reading of the data source type.
int DataSourceType();

// The download selection's record: vendor_get_download_cfg_file's with
// vendor, else get_download_cfg_file's. Throws LibraryFailure.
veltocust::DownloadRecord ChosenDownload(bool vendor, const std::string& verDir, const std::string& relPath);

}  // namespace vctool

#endif
