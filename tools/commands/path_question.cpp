// What a question about one path reads of its view: the policy's sources,
// then each directory of both lists and each path the question composes
// in it. An image read in part holds exactly these (see
// view/partial_image.h); ToolPartialImage.AnswersAsTheExtractionDoes
// asks every one-path command both ways and requires the same bytes.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "output/log_echo.h"
#include "veltocust.h"

namespace vctool {
namespace {

// The relative paths the question composes under each directory: PATH as
// given, and each end of it after a '/', which the hint that PATH may name
// a directory's own path tries.
std::vector<std::string> RestsOf(const Request& request, PathReads reads) {
  std::vector<std::string> rests;
  if (reads == PathReads::kDirectories) return rests;
  if (reads == PathReads::kDownload) {
    rests.push_back(request.operands.at(1));
    rests.push_back(request.operands.at(0) + "/version.txt");
    return rests;
  }
  const std::string& path = request.operands.at(0);
  rests.push_back(path);
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    rests.push_back(path.substr(slash + 1));
  }
  return rests;
}

// Gives the library back the data source it had when made: the question
// itself may be asked next in the same process (view/partial_image.cpp),
// and must find the library as a fresh one does, its log lines included.
class DataSourceKept {
 public:
  DataSourceKept() : source_(KyCustGetDataSourceType()) {}
  ~DataSourceKept() {
    if (KyCustGetDataSourceType() != source_) KyCustSetDataSourceType(source_);
  }
  DataSourceKept(const DataSourceKept&) = delete;
  DataSourceKept& operator=(const DataSourceKept&) = delete;

 private:
  int source_;
};

std::optional<std::vector<std::string>> CandidatesOf(const Request& request, PathReads reads) {
  CaptureLibraryLog(/*verbose=*/0);
  DataSourceKept source;
  std::vector<std::string> dirs;
  try {
    ApplySettings(request);
    for (int type : {CUST_TYPE_CONFIG, CUST_TYPE_MEDIA}) {
      for (const Slot& slot : DirectorySlots(type)) dirs.push_back(slot.dir);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (reads == PathReads::kDownload) {
    dirs.emplace_back(COTA_PAR_PATH);
    dirs.emplace_back(COTA_PAR_VENDOR_PATH);
  }
  std::vector<std::string> rests = RestsOf(request, reads);
  // The one path whose entry the answer describes, size included.
  bool described = reads == PathReads::kEntry || reads == PathReads::kDownload;
  const std::string* shown = described ? &rests.front() : nullptr;
  std::vector<std::string> paths;
  for (const std::string& dir : dirs) {
    // A relative directory is looked up from wherever the query stands.
    if (dir.empty() || dir[0] != '/') return std::nullopt;
    paths.push_back(dir);
    for (const std::string& rest : rests) paths.push_back((&rest == shown ? "=" : "") + dir + "/" + rest);
  }
  return paths;
}

}  // namespace

std::optional<PathQuestion> PathQuestionFor(const Request& request) {
  const CommandInfo* command = Commands().Find(request.command);
  if (command == nullptr || command->pathReads == PathReads::kNone) return std::nullopt;
  PathReads reads = command->pathReads;
  PathQuestion question;
  // And what the warning of a view that holds no directory of the policy
  // looks at, to say whether --root is a partition or the device.
  question.sources = {COTA_LIVE_UPDATE_CUST_DIRS_PATH, COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH,
                      RECOVERY_CUST_DIRS_PATH, "/etc", "/system", "/vendor"};
  question.candidates = [request, reads] { return CandidatesOf(request, reads); };
  return question;
}

}  // namespace vctool
