// compare: which paths change the copy that takes effect between two views
// (two images, or one view with and without a COTA live-update policy
// file), and which downloadable files change their chosen copy or version.
// Each view is asked by a query of its own, in its own sandbox; the library
// answers in each, and the tool compares what they answered.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "commands/view_query.h"
#include "layers/downloads.h"
#include "layers/walk.h"
#include "output/colour.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "veltocust.h"
#include "view/view.h"

namespace vctool {
namespace {

// What the library answers in one view.
struct Snapshot {
  std::map<std::string, std::optional<std::string>> paths;  // relative path -> get_one_cfg_file's answer
  // (folder, variant) -> the chosen copy and its version; nullopt when no copy exists.
  std::map<std::pair<std::string, std::string>, std::optional<std::pair<std::string, std::string>>> downloads;
};

// What a second query asks of a view: the paths and downloads the other view had.
struct Followup {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> downloads;
};

bool IsBelow(const std::string& rel, const std::string& under) {
  return under.empty() || rel == under || rel.compare(0, under.size() + 1, under + "/") == 0;
}

Json Download(const std::string& folder, const std::string& variant) {
  bool vendor = variant == "vendor";
  veltocust::DownloadRecord chosen = ChosenDownload(vendor, folder, folder);
  if (!chosen.exists()) return {folder, variant, nullptr, nullptr};
  return {folder, variant, std::string(chosen.path()), std::string(chosen.version())};
}

Json Effective(const std::string& rel, int type) {
  std::optional<std::string> effective = EffectiveCopy(rel, type);
  return {rel, effective ? Json(*effective) : Json(nullptr)};
}

// Every path below the policy directories that is not only a folder, and
// every downloadable folder, with the library's answers.
Json AskWhole(const Request& request) {
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  Json paths = Json::array();
  for (const auto& [rel, copies] : index.copies) {
    bool onlyFolders = true;
    for (const Copy& copy : copies) onlyFolders = onlyFolders && copy.entry->kind == EntryKind::kDirectory;
    if (!onlyFolders) paths.push_back(Effective(rel, type));
  }
  // Downloads are looked up in the configuration directories whatever the type.
  LayerIndex configIndex;
  if (type != CUST_TYPE_CONFIG) configIndex = WalkPolicyDirs(DirectorySlots(CUST_TYPE_CONFIG), under);
  Json downloads = Json::array();
  for (const DownloadableFolder& found : FindDownloadableFolders(type == CUST_TYPE_CONFIG ? index : configIndex)) {
    if (!IsBelow(found.folder, under)) continue;
    downloads.push_back(Download(found.folder, "system"));
    if (found.vendor) downloads.push_back(Download(found.folder, "vendor"));
  }
  return {{"paths", paths}, {"downloads", downloads}};
}

Json AskAgain(const Request& request, const Followup& followup) {
  Json paths = Json::array();
  for (const std::string& rel : followup.paths) paths.push_back(Effective(rel, DirectoryType(request)));
  Json downloads = Json::array();
  for (const auto& [folder, variant] : followup.downloads) downloads.push_back(Download(folder, variant));
  return {{"paths", paths}, {"downloads", downloads}};
}

Snapshot Decode(const Reply& reply) {
  Json data = JsonOfReply(reply);
  Snapshot snapshot;
  for (const Json& path : data.at("paths")) {
    snapshot.paths[path.at(0)] = path.at(1).is_null() ? std::nullopt : std::optional<std::string>(path.at(1));
  }
  for (const Json& download : data.at("downloads")) {
    std::optional<std::pair<std::string, std::string>> chosen;
    if (!download.at(2).is_null()) chosen = std::make_pair(download.at(2), download.at(3));
    snapshot.downloads[{download.at(0), download.at(1)}] = chosen;
  }
  return snapshot;
}

struct View {
  std::optional<std::string> root;
  std::vector<FileOverlay> files;
  bool inPlace = false;  // the device the tool runs on, as it is
  std::string described;
  Json data;             // the same for JSON
};

Snapshot AskView(const Request& request, const View& view, const std::function<Json()>& ask) {
  auto work = [&ask] {
    Reply reply = JsonReply(ask);
    FlushLibraryCalls();  // -v: the view's calls, before the next view's
    return reply;
  };
  return Decode(view.inPlace ? work() : AskInView(request, view.root, view.files, work));
}

// What one view lacks of the other: asked again, since the library may find
// a path there that no walk of the layers shows.
Followup Missing(const Snapshot& from, const Snapshot& in) {
  Followup followup;
  for (const auto& [rel, effective] : from.paths) {
    if (in.paths.count(rel) == 0) followup.paths.push_back(rel);
  }
  for (const auto& [key, chosen] : from.downloads) {
    if (in.downloads.count(key) == 0) followup.downloads.push_back(key);
  }
  return followup;
}

void Complete(const Request& request, const View& view, const Snapshot& other, Snapshot& snapshot) {
  Followup followup = Missing(other, snapshot);
  if (followup.paths.empty() && followup.downloads.empty()) return;
  Snapshot more = AskView(request, view, [&] { return AskAgain(request, followup); });
  snapshot.paths.insert(more.paths.begin(), more.paths.end());
  snapshot.downloads.insert(more.downloads.begin(), more.downloads.end());
}

std::pair<View, View> ViewsOf(const Request& request) {
  if (!request.policyFile) {
    const std::string& first = request.roots.at(0);
    const std::string& second = request.roots.at(1);
    return {View{first, {}, false, "--root " + ShowText(first), {{"root", first}, {"policy_file", nullptr}}},
            View{second, {}, false, "--root " + ShowText(second), {{"root", second}, {"policy_file", nullptr}}}};
  }
  View before{request.root, {}, !NeedsView(request),
              request.root ? "--root " + ShowText(*request.root) : "this device",
              {{"root", request.root ? Json(*request.root) : Json(nullptr)}, {"policy_file", nullptr}}};
  if (!request.mounts.empty()) before.described += " with its maps";
  // The COTA live-update policy file of the data source, where the library reads it.
  std::string target = DataSourceType() == 1 ? COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH
                                                      : COTA_LIVE_UPDATE_CUST_DIRS_PATH;
  View after = before;
  after.inPlace = false;
  after.files.push_back({target, *request.policyFile, "--policy-file"});
  after.described += ", with --policy-file " + ShowText(*request.policyFile) + " as " + ShowText(target);
  after.data["policy_file"] = *request.policyFile;
  after.data["at"] = target;
  return {before, after};
}

using Chosen = std::optional<std::pair<std::string, std::string>>;

std::string ChosenText(const Chosen& chosen) {
  return chosen ? ShowText(chosen->first) + " (version " + ShowText(chosen->second) + ")" : "(none)";
}

Json ChosenJson(const Chosen& chosen) {
  return chosen ? Json{{"path", chosen->first}, {"version", chosen->second}} : Json(nullptr);
}

Json TextOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Answer AnswerCompare(const Request& request) {
  auto [beforeView, afterView] = ViewsOf(request);
  auto whole = [&request] { return AskWhole(request); };
  Snapshot before = AskView(request, beforeView, whole);
  Snapshot after = AskView(request, afterView, whole);
  Complete(request, beforeView, after, before);
  Complete(request, afterView, before, after);

  Answer answer;
  answer.text = "before: " + beforeView.described + "\nafter:  " + afterView.described +
                "\nthe copy that takes effect, before -> after:\n";
  Json changes = Json::array();
  std::map<std::string, int> counts{{"moved", 0}, {"appeared", 0}, {"disappeared", 0}};
  for (const auto& [rel, was] : before.paths) {
    const std::optional<std::string>& now = after.paths.at(rel);
    if (was == now) continue;
    const char* change = !was ? "appeared" : !now ? "disappeared" : "moved";
    ++counts[change];
    answer.text += ShowText(rel) + ": " + Paint(was ? ShowText(*was) : "(none)", Colour::kDim, request.colour) +
                   " -> " + Paint(now ? ShowText(*now) : "(none)", Colour::kGreen, request.colour) + "\n";
    changes.push_back({{"path", rel}, {"change", change}, {"before", TextOrNull(was)}, {"after", TextOrNull(now)}});
  }
  Json downloads = Json::array();
  for (const auto& [key, was] : before.downloads) {
    const Chosen& now = after.downloads.at(key);
    if (was == now) continue;
    answer.text += "download " + ShowText(key.first) + " (" + key.second + "): " +
                   Paint(ChosenText(was), Colour::kDim, request.colour) + " -> " +
                   Paint(ChosenText(now), Colour::kGreen, request.colour) + "\n";
    downloads.push_back(
        {{"folder", key.first}, {"variant", key.second}, {"before", ChosenJson(was)}, {"after", ChosenJson(now)}});
  }
  size_t paths = changes.size();
  if (paths == 0 && downloads.empty()) {
    answer.text += "nothing changes\n";
  } else {
    answer.text += std::to_string(paths) + (paths == 1 ? " path changes" : " paths change") + " (" +
                   std::to_string(counts["moved"]) + " moved, " + std::to_string(counts["appeared"]) + " appeared, " +
                   std::to_string(counts["disappeared"]) + " disappeared), " + std::to_string(downloads.size()) +
                   (downloads.size() == 1 ? " download\n" : " downloads\n");
    answer.status = kExitNotFound;
  }
  answer.data = {{"before", beforeView.data},
                 {"after", afterView.data},
                 {"type", DirectoryTypeName(request)},
                 {"subdir", request.operands.empty() ? Json(nullptr) : Json(request.operands.at(0))},
                 {"changes", changes},
                 {"downloads", downloads},
                 {"counts",
                  {{"moved", counts["moved"]},
                   {"appeared", counts["appeared"]},
                   {"disappeared", counts["disappeared"]},
                   {"downloads", downloads.size()}}}};
  return answer;
}

}  // namespace vctool
