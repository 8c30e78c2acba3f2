// download: the newest copy of a downloadable file, by its version.txt.
#include <string>

#include "commands/commands.h"
#include "commands/library.h"
#include "output/text.h"

namespace vctool {

Answer AnswerDownload(const Request& request) {
  const std::string& verDir = request.operands.at(0);
  const std::string& relPath = request.operands.at(1);
  CBlock<_cota_file_info> chosen(request.vendor ? vendor_get_download_cfg_file(verDir.c_str(), relPath.c_str())
                                                : get_download_cfg_file(verDir.c_str(), relPath.c_str()));
  if (!chosen) throw LibraryFailure("the download selection gave no record");
  std::string path = FieldText(chosen->path);
  std::string version = FieldText(chosen->version);
  bool exists = chosen->exists != 0;

  Answer answer;
  answer.data = {{"variant", request.vendor ? "vendor" : "system"},
                 {"verdir", verDir},
                 {"relpath", relPath},
                 {"path", path},
                 {"version", version},
                 {"exists", exists}};
  answer.text = "path     " + ShowText(path) + "\n" + "version  " + ShowText(version) + "\n" + "exists   " +
                (exists ? "yes" : "no") + "\n";
  if (!exists) {
    answer.note = "veltocust: no copy of " + ShowText(relPath) + " exists";
    answer.status = kExitNotFound;
  }
  return answer;
}

}  // namespace vctool
