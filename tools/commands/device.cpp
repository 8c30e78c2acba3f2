// cota-dirs, region and paths: what the device's properties and markers decide.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "output/log_echo.h"
#include "output/text.h"

namespace vctool {
namespace {

// A null pointer becomes the empty string; building a std::string straight from null is undefined
// behaviour.
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Answer AnswerCotaDirs(const Request&) {
  LibraryCall call("GetCfgDirListAfterCotaLiveUpdate", "");
  veltocust::CotaDirList list = veltocust::GetCotaDirList();
  // No list at all is a failure, while a list with no entries is an answer, handled below with a
  // note.
  if (!list) throw LibraryFailure("GetCfgDirListAfterCotaLiveUpdate gave no list");
  Answer answer;
  std::vector<std::string> dirs;
  for (const char* dir : list.Dirs()) {
    // The name is copied into a string, so the JSON is built from dirs and not from pointers into
    // list.
    dirs.emplace_back(dir);
    answer.text += ShowText(dir) + "\n";
  }
  // An empty list leaves the text empty, so the note is what tells the user; the status stays as
  // Answer sets it.
  if (dirs.empty()) answer.note = "veltocust: the current policy names no COTA directories";
  answer.data = {{"dirs", dirs}};
  return answer;
}

Answer AnswerRegion(const Request&) {
  LibraryCall call("get_version_region", "");
  veltocust::Region region = veltocust::GetVersionRegion();
  // Tested before view() is used: past this line the region is known to hold text.
  if (!region) throw LibraryFailure("get_version_region gave no text");
  Answer answer;
  answer.data = {{"region", std::string(region.view())}};
  answer.text = ShowText(region.view()) + "\n";
  return answer;
}

Answer AnswerPaths(const Request&) {
  // Both paths go through TextOf, so one the library does not give is printed as an empty column
  // and stored as "" in the JSON.
  std::string system = TextOf(GetParaInstallPathSystem());
  std::string vendor = TextOf(GetParaInstallPathVendor());
  int dataSource = DataSourceType();
  // The library's own reading of the number: 1 is vendor, anything else system.
  std::string dataSourceName = (dataSource == 1) ? "vendor" : "system";

  Answer answer;
  // The JSON carries only the number of the data source; the word for it appears in the text, as
  // in "1 (vendor)".
  answer.data = {{"system", system}, {"vendor", vendor}, {"data_source", dataSource}};
  answer.text = "system       " + ShowText(system) + "\n" + "vendor       " + ShowText(vendor) + "\n" +
                "data source  " + std::to_string(dataSource) + " (" + dataSourceName + ")\n";
  return answer;
}

// ---- The rows of cota-dirs, region and paths ----

constexpr CommandInfo kCotaDirsCommand = {
    "cota-dirs", {}, "The COTA directories of the current policy after a COTA live update, lowest priority first.",
    AnswerCotaDirs};
constexpr CommandInfo kRegionCommand = {
    "region", {}, "The region code: cn, il, eu, fr, or the country setting.", AnswerRegion};
constexpr CommandInfo kPathsCommand = {
    "paths", {}, "The COTA parameter install paths of the system and vendor variants, and the data source type.",
    AnswerPaths};

}  // namespace vctool
