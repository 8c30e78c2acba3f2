/*
 * Wraps the library's queries in functions that return standard C++ values. Each query first
 * builds a LibraryCall with the exported function's name and its arguments as text, and keeps it
 * in scope while the library works. A missing list or download record becomes a LibraryFailure, so
 * callers of those need no null check.
 */
#include "core/library.h"

#include <optional>
#include <string>
#include <vector>

#include "core/answer.h"
#include "output/log_echo.h"

namespace vctool {

// A type other than the two named ones is shown as its decimal number.
std::string TypeArgument(int type) {
  if (type == CUST_TYPE_CONFIG) return "CUST_TYPE_CONFIG";
  return type == CUST_TYPE_MEDIA ? "CUST_TYPE_MEDIA" : std::to_string(type);
}

std::vector<Slot> DirectorySlots(int type) {
  LibraryCall call("get_cfg_dir_list_type", TypeArgument(type));
  veltocust::DirList list = veltocust::GetCfgDirList(type);
  if (!list) throw LibraryFailure("get_cfg_dir_list_type gave no list");
  std::vector<Slot> slots;
  veltocust::Slots dirs = list.Dirs();
  // Written with iterators because the slot number is asked of the iterator; a range-based loop
  // would give only the directory.
  for (auto dir = dirs.begin(); dir != dirs.end(); ++dir) slots.push_back({dir.slot(), *dir});
  return slots;
}

std::vector<std::string> ExistingCopies(const std::string& path, int type) {
  LibraryCall call("get_cfg_files", CallArgument(path) + ", " + TypeArgument(type));
  veltocust::FileList files = veltocust::GetCfgFiles(path.c_str(), type);
  if (!files) throw LibraryFailure("get_cfg_files gave no list");
  std::vector<std::string> copies;
  // Each copy becomes a std::string of its own, so the result does not depend on files, which ends
  // with this function.
  for (const char* copy : files.Copies()) copies.emplace_back(copy);
  return copies;
}

// An empty result is handed on, not thrown, so the caller decides what it means.
std::optional<std::string> EffectiveCopy(const std::string& path, int type) {
  LibraryCall call("get_one_cfg_file", CallArgument(path) + ", " + TypeArgument(type));
  return veltocust::GetOneCfgFile(path.c_str(), type);
}

int DataSourceType() {
  LibraryCall call("KyCustGetDataSourceType", "");
  return KyCustGetDataSourceType();
}

veltocust::DownloadRecord ChosenDownload(bool vendor, const std::string& verDir, const std::string& relPath) {
  // vendor is tested here and again below; the name given here must match the function called
  // there.
  LibraryCall call(vendor ? "vendor_get_download_cfg_file" : "get_download_cfg_file",
                   CallArgument(verDir) + ", " + CallArgument(relPath));
  std::optional<veltocust::DownloadRecord> chosen = vendor
                                                        ? veltocust::GetVendorDownloadCfgFile(verDir.c_str(), relPath.c_str())
                                                        : veltocust::GetDownloadCfgFile(verDir.c_str(), relPath.c_str());
  if (!chosen) throw LibraryFailure("the download selection gave no record");
  return *chosen;
}

}  // namespace vctool
