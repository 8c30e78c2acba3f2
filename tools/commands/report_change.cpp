// report of two views: one page of the change. Every fact on it is
// another command's answer: compare --content --diff's changes, causes and
// diffs, each view's own report data (its grid, lint's findings and
// download --explain of each downloadable folder), asked in that view. The
// page only lays them side by side: which copy takes effect is the
// library's answer, read from compare, never decided here.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/report_page.h"
#include "commands/view_query.h"
#include "output/deflate.h"
#include "output/json.h"
#include "veltocust.h"
#include "view/view.h"

namespace vctool {
namespace {

// The request of one of the two views alone, asked as report --json of
// one view: its root, the maps and images that follow it, and its --slot.
Request OneView(const Request& request, int number) {
  Request view = request;
  const Request::GivenView& given = request.views.at(static_cast<size_t>(number));
  view.views = {given};
  view.root = given.root;
  view.roots.clear();
  if (given.root) view.roots.push_back(*given.root);
  view.slot = given.slot;
  view.mounts.clear();
  for (const Request::Mount& mount : request.mounts) {
    if (mount.view == number) view.mounts.push_back(mount);
  }
  view.json = true;
  view.colour = false;
  view.output.reset();
  return view;
}

// compare --content --diff --json of the two views, and its header's two
// lines, which name each view whole.
Answer CompareOf(const Request& request) {
  Request asked = request;
  asked.command = "compare";
  asked.content = true;
  asked.diff = true;
  asked.json = true;
  asked.colour = false;
  asked.output.reset();
  return AnswerCompare(asked);
}

std::string PathOfRow(const Json& view, const Json& row) {
  const std::string& folder = view.at("folders").at(row.at(0).get<size_t>()).get_ref<const std::string&>();
  const std::string& name = row.at(1).get_ref<const std::string&>();
  return folder.empty() ? name : folder + "/" + name;
}

// The cell of a copy in a view's grid: [row, column], the column whose
// slot's directory holds copy at rel (of several, the one where the copy
// takes effect); null where the grid shows none.
Json CellOfCopy(const Json& view, long long row, const std::string& rel, const Json& copy) {
  if (row < 0 || !copy.is_string()) return nullptr;
  const Json& gridRow = view.at("rows").at(static_cast<size_t>(row));
  const std::string& letters = gridRow.at(2).get_ref<const std::string&>();
  const Json& slots = view.at("slots");
  long long found = -1;
  for (size_t column = 0; column < slots.size(); ++column) {
    if (slots[column].at("dir").get<std::string>() + "/" + rel != copy.get<std::string>()) continue;
    if (found < 0 || letters.at(column) == 'E') found = static_cast<long long>(column);
  }
  if (found < 0) return nullptr;
  return Json{row, found};
}

// Each path of either grid or of compare's changes, in order: [path, its
// row in the grid before (or -1), after (or -1), its change in compare's
// list (or -1)]. Each change gets the cells of its copies before and after.
Json MergedRows(const Json& before, const Json& after, Json& changes) {
  std::map<std::string, std::vector<long long>> rows;
  auto meet = [&rows](const std::string& path) -> std::vector<long long>& {
    auto found = rows.find(path);
    if (found == rows.end()) found = rows.emplace(path, std::vector<long long>{-1, -1, -1}).first;
    return found->second;
  };
  for (const auto& [view, side] : {std::make_pair(&before, 0), std::make_pair(&after, 1)}) {
    const Json& gridRows = view->at("rows");
    for (size_t row = 0; row < gridRows.size(); ++row) {
      meet(PathOfRow(*view, gridRows[row]))[static_cast<size_t>(side)] = static_cast<long long>(row);
    }
  }
  for (size_t at = 0; at < changes.size(); ++at) {
    Json& change = changes[at];
    const std::string& rel = change.at("path").get_ref<const std::string&>();
    std::vector<long long>& row = meet(rel);
    row[2] = static_cast<long long>(at);
    change["cells"] = {{"before", CellOfCopy(before, row[0], rel, change.at("before"))},
                       {"after", CellOfCopy(after, row[1], rel, change.at("after"))}};
  }
  Json merged = Json::array();
  for (const auto& [path, row] : rows) merged.push_back({path, row[0], row[1], row[2]});
  return merged;
}

// The findings of one view's lint whose fingerprints the other's lacks:
// a fingerprint is made of the device path, so it stays across the views.
Json FindingsNotIn(const Json& from, const Json& other) {
  std::set<std::string> known;
  for (const Json& finding : other.at("lint").at("findings")) known.insert(finding.value("fingerprint", ""));
  Json lacking = Json::array();
  for (const Json& finding : from.at("lint").at("findings")) {
    if (known.count(finding.value("fingerprint", "")) == 0) lacking.push_back(finding);
  }
  return lacking;
}

// download --explain, in the view, of each of compare's downloads: the
// library's own steps to its choice there, asked in the view's sandbox.
Json ExplainsIn(const Request& view, const Json& downloads) {
  auto explain = [&view, &downloads] {
    Json told = Json::array();
    for (const Json& download : downloads) {
      Request asked = view;
      asked.command = "download";
      asked.operands = {download.at("folder"), download.at("folder")};
      asked.vendor = download.at("variant") == "vendor";
      asked.explainDownload = true;
      asked.diff = false;
      asked.content = false;
      told.push_back(AnswerDownload(asked).data);
    }
    return told;
  };
  if (downloads.empty()) return Json::array();
  if (!NeedsView(view)) return explain();
  return JsonOfReply(AskKnowingView(view, view.root, {}, [&explain](const ViewLayout&) { return JsonReply(explain); }));
}

// Each download whose choice changes, as compare says it, with
// download --explain of it in each view.
Json DownloadChanges(const Request& request, const Json& compared) {
  const Json& downloads = compared.at("downloads");
  Json before = ExplainsIn(OneView(request, 0), downloads);
  Json after = ExplainsIn(OneView(request, 1), downloads);
  Json changes = Json::array();
  for (size_t i = 0; i < downloads.size(); ++i) {
    changes.push_back({{"change", downloads[i]}, {"before", before.at(i)}, {"after", after.at(i)}});
  }
  return changes;
}

// The letters of the changes, as the page marks the cells.
Json ChangeKinds() {
  return Json::array({{{"letter", "C"}, {"name", "changed"}},
                      {{"letter", "M"}, {"name", "moved"}},
                      {{"letter", "A"}, {"name", "appeared"}},
                      {{"letter", "G"}, {"name", "disappeared"}}});
}

// compare's header: its first two lines, "before: ..." and "after:  ...".
Json NamedViews(const std::string& compareText) {
  size_t first = compareText.find('\n');
  size_t second = compareText.find('\n', first + 1);
  std::string before = compareText.substr(0, first);
  std::string after = compareText.substr(first + 1, second - first - 1);
  return {{"before", before.substr(before.find(' ') + 1)}, {"after", after.substr(after.find_first_not_of(' ', 6))}};
}

}  // namespace

Answer AnswerChangeReport(const Request& request) {
  Answer compared = CompareOf(request);
  Json before = AnswerReport(OneView(request, 0)).data;
  Json after = AnswerReport(OneView(request, 1)).data;
  Json changes = compared.data.at("changes");
  Json rows = MergedRows(before, after, changes);
  Json data = {{"tool", "veltocust"},
               {"version", VELTOCUST_VERSION},
               {"views", NamedViews(compared.text)},
               {"change_kinds", ChangeKinds()},
               {"rows", rows},
               {"changes", changes},
               {"lint", {{"appeared", FindingsNotIn(after, before)}, {"disappeared", FindingsNotIn(before, after)}}},
               {"downloads", DownloadChanges(request, compared.data)},
               {"compare", compared.data},
               {"before", before},
               {"after", after}};
  data["compare"].erase("changes");  // they are "changes", each with its cells
  Answer answer;
  answer.warnings = compared.warnings;
  if (request.json) {
    answer.data = std::move(data);
    return answer;
  }
  Deflater deflater;
  deflater.Add(JsonForHtml(data));
  answer.text = ChangePageHead() + Base64(deflater.Finish()) + ChangePageTail();
  return answer;
}

}  // namespace vctool
