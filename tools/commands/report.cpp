// report: one HTML page of the view, for a browser, offline. The page only
// draws what the other commands answer: the grid of matrix (the copies as
// delta classifies them, with delta --diff's diffs), the answers of policy
// and lint, and download --explain for every downloadable folder. Its data
// is the text of report --json, deflated in parts as it is made and kept in
// base64; its own script inflates it and builds the page, every text of the
// image set as text, never as markup.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_diff.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "commands/report_page.h"
#include "commands/view_query.h"
#include "layers/downloads.h"
#include "layers/layer_grid.h"
#include "layers/walk.h"
#include "output/deflate.h"
#include "output/text.h"
#include "veltocust.h"
#include "view/host_path.h"
#include "view/view.h"

namespace vctool {
namespace {

constexpr CopyState kStates[] = {CopyState::kEffective, CopyState::kOverridden, CopyState::kIdentical,
                                 CopyState::kShadowed,  CopyState::kDangling,   CopyState::kTooLong,
                                 CopyState::kAbsent};

// Where a slot's directory lies on this machine, as lint's findings name
// their files: the folder of --root or --map below which the view shows it,
// or the --image file and the path inside it; a cell's copy lies below it.
// Empty where no file of this machine holds it (a folder the view made).
std::string HostOfDir(const HostLocator& locate, const std::string& dir) {
  std::optional<HostPlace> place = locate(dir);
  if (!place) return std::string();
  if (place->source.kind != HostSource::kImage) return place->hostPath;
  std::string image = place->source.host + (place->source.partition.empty() ? "" : " (" + place->source.partition + ")");
  return image + ": /" + place->relative;
}

Json ViewJson(const Request& request, const std::string& under) {
  Json maps = Json::array();
  Json images = Json::array();
  for (const Request::Mount& mount : request.mounts) {
    (mount.image ? images : maps).push_back({{"target", mount.target}, {"source", mount.source}});
  }
  return {{"root", request.root ? Json(*request.root) : Json(nullptr)},
          {"maps", maps},
          {"images", images},
          {"type", DirectoryTypeName(request)},
          {"subdir", under.empty() ? Json(nullptr) : Json(under)}};
}

// The same question as another command asks, in JSON.
Request AsCommand(const Request& request, const char* command, std::vector<std::string> operands) {
  Request other = request;
  other.command = command;
  other.operands = std::move(operands);
  other.json = true;
  other.colour = false;
  other.diff = false;
  other.types.clear();
  other.output.reset();
  return other;
}

// Where each copy is in the grid: its full path -> [row, column].
// Kept as the hash of each copy's path with the copy itself (which lives in
// the walk, and gives its path again), not as the paths: a large view has a
// million copies and a few thousand findings. A path in several cells (one
// directory in two slots, or slots inside one another) is the last cell's.
class CellPlaces {
 public:
  void Add(const Copy* copy, const std::string& path, size_t row, size_t column) {
    places_.push_back({std::hash<std::string>()(path), copy, row, column});
  }

  // Once every cell is added.
  void Sort() {
    std::stable_sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) { return a.hash < b.hash; });
  }

  // [row, column], or null when no cell holds path.
  Json Find(const std::string& path) const {
    Place key{std::hash<std::string>()(path), nullptr, 0, 0};
    auto [from, to] = std::equal_range(places_.begin(), places_.end(), key,
                                       [](const Place& a, const Place& b) { return a.hash < b.hash; });
    for (auto at = to; at != from;) {
      --at;
      if (at->copy->path() == path) return Json{at->row, at->column};
    }
    return Json(nullptr);
  }

 private:
  struct Place {
    size_t hash;
    const Copy* copy;
    size_t row, column;
  };
  std::vector<Place> places_;
};

// A part of the data's text, made in order: kept as it is for --json, or
// deflated as it comes for the page, so that a large view's text (some
// 130 MB at half a million paths) is never whole in the page's making.
class DataPart {
 public:
  explicit DataPart(bool deflated) {
    if (deflated) deflater_.emplace();
  }

  void Add(std::string_view text) {
    if (deflater_) {
      deflater_->Add(text);
    } else {
      text_ += text;
    }
  }

  // The text, or the zlib stream of it; the part is spent.
  std::string Take() { return deflater_ ? deflater_->Finish() : std::move(text_); }

 private:
  std::optional<Deflater> deflater_;
  std::string text_;
};

// The rows and the diffs, the bulk of a large view's page, are kept as
// their text alone (as JsonForHtml writes it), each made and then dropped:
// no document of them is ever whole.
struct Grid {
  explicit Grid(bool deflated) : rows(deflated), diffs(deflated) {}

  Json slots = Json::array();
  Json folders = Json::array();
  Json types = Json::array();
  DataPart rows;   // the rows' texts, each after a comma but the first
  size_t rowCount = 0;
  DataPart diffs;  // likewise
  size_t diffCount = 0;
  std::map<std::string, int> counts;  // by state name, of the copies
  size_t copies = 0;
  CellPlaces places;
};

void AppendItem(DataPart& list, size_t& count, const Json& item) {
  if (count++ > 0) list.Add(",");
  list.Add(JsonForHtml(item));
}

// A diff: its hunks alone where its two header lines name the copies as
// they are (the page writes those lines again from the copies' paths, a
// large view's page has many diffs); else the whole diff.
Json DiffJson(const ClassifiedCopy& entry, const std::string& diff) {
  std::string header = "--- " + entry.path + "\n+++ " + entry.hiddenBy->path() + "\n";
  bool plain = ShowText(entry.path) == entry.path && ShowText(entry.hiddenBy->path()) == entry.hiddenBy->path();
  if (plain && diff.compare(0, header.size(), header) == 0) return diff.substr(header.size());
  return {{"diff", diff}};
}

// A cell's copy: [type, size, hidden by (a column, or -1), diff (an index, or
// -1), same file (0 or 1), link target], the defaults at the end left out.
Json CopyJson(const ClassifiedCopy& entry, const std::map<int, size_t>& columnOf, std::map<std::string, size_t>& typeOf,
              Grid& grid) {
  std::string words = KindWords(*entry.copy->entry);
  auto type = typeOf.find(words);
  if (type == typeOf.end()) {
    type = typeOf.emplace(words, typeOf.size()).first;
    grid.types.push_back(words);
  }
  Json fields = {type->second, entry.copy->entry->size,
                 entry.hiddenBy != nullptr ? static_cast<long long>(columnOf.at(entry.hiddenBy->slot())) : -1LL, -1LL,
                 entry.sameFile ? 1 : 0, nullptr};
  if (HasDiff(entry)) {
    PairDiff diff = DiffOf(entry);
    fields[3] = grid.diffCount;
    AppendItem(grid.diffs, grid.diffCount, diff.text ? DiffJson(entry, diff.diff) : Json{{"instead", diff.instead}});
  }
  if (entry.state == CopyState::kDangling) fields[5] = LinkTarget(entry.path);
  // The defaults at the end are left out: a large view's page is mostly these.
  size_t keep = fields.size();
  Json defaults = {nullptr, nullptr, -1, -1, 0, nullptr};
  while (keep > 2 && fields[keep - 1] == defaults[keep - 1]) --keep;
  Json kept = Json::array();
  for (size_t i = 0; i < keep; ++i) kept.push_back(fields[i]);
  return kept;
}

Grid BuildGrid(const HostLocator& locate, const LayerIndex& index, int type, bool deflated) {
  Grid grid(deflated);
  std::vector<Slot> columns = GridSlots(index);
  std::map<int, size_t> columnOf;
  for (const Slot& slot : columns) {
    columnOf[slot.number] = grid.slots.size();
    grid.slots.push_back({{"slot", slot.number}, {"dir", slot.dir}, {"host", HostOfDir(locate, slot.dir)}});
  }
  std::map<std::string, size_t> folderOf;
  std::map<std::string, size_t> typeOf;
  ForEachGridRow(index, type, [&](const std::string& rel, const Classification& classes) {
    size_t slash = rel.rfind('/');
    std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    auto known = folderOf.find(folder);
    if (known == folderOf.end()) {
      known = folderOf.emplace(folder, folderOf.size()).first;
      grid.folders.push_back(folder);
    }
    std::string letters;
    Json cells = Json::array();
    for (size_t column = 0; column < columns.size(); ++column) {
      const ClassifiedCopy& entry = CellOf(classes, columns[column].number);
      letters += CopyStateLetter(CellState(entry));
      if (entry.copy == nullptr) {
        cells.push_back(0);
        continue;
      }
      ++grid.copies;
      ++grid.counts[CopyStateName(entry.state)];
      grid.places.Add(entry.copy, entry.path, grid.rowCount, column);
      cells.push_back(CopyJson(entry, columnOf, typeOf, grid));
    }
    AppendItem(grid.rows, grid.rowCount,
               {known->second, slash == std::string::npos ? rel : rel.substr(slash + 1), letters, std::move(cells)});
  });
  return grid;
}

// Each finding with the cell of its path, when the grid has one. lint walks
// the directories the grid walked (a walk of all of them, under no SUBDIR):
// it takes that walk, and gives it back.
Json LintJson(const Request& request, const HostLocator& locate, const CellPlaces& places, LayerIndex* walked) {
  Json lint = AnswerLintInPlace(AsCommand(request, "lint", {}), locate, walked).data;
  for (Json& finding : lint["findings"]) {
    finding["cell"] = places.Find(finding.value("path", ""));
  }
  return lint;
}

// download --explain of every downloadable folder, both variants where the
// vendor one looks it up too: VERDIR and RELPATH the folder.
// The grid's walk serves when it is of the configuration directories.
Json DownloadsJson(const Request& request, const std::string& under, const LayerIndex& index, int type) {
  LayerIndex configIndex;
  if (type != CUST_TYPE_CONFIG) configIndex = WalkPolicyDirs(DirectorySlots(CUST_TYPE_CONFIG), under);
  Json downloads = Json::array();
  for (const DownloadableFolder& found : FindDownloadableFolders(type == CUST_TYPE_CONFIG ? index : configIndex)) {
    for (bool vendor : {false, true}) {
      if (vendor && !found.vendor) continue;
      Request asked = AsCommand(request, "download", {found.folder, found.folder});
      asked.vendor = vendor;
      asked.explainDownload = true;
      downloads.push_back(AnswerDownload(asked).data);
    }
  }
  return downloads;
}

// The page's data as JsonForHtml writes it, asked where the process
// stands: in the view layout describes. Made piece by piece, in the order
// and the form a whole document's text would have: the parts, joined, are
// that text; each deflated on its own when deflated is set.
std::vector<std::string> PageData(const Request& request, const ViewLayout& layout, bool deflated) {
  HostLocator locate = [&layout](const std::string& path) { return LocateInView(layout, path); };
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  Grid grid = BuildGrid(locate, index, type, deflated);
  grid.places.Sort();

  Json kinds = Json::array();
  Json counts = {{"paths", grid.rowCount}, {"copies", grid.copies}, {"slots", grid.slots.size()}};
  for (CopyState state : kStates) {
    kinds.push_back({{"letter", std::string(1, CopyStateLetter(state))}, {"name", CopyStateName(state)}});
    if (state != CopyState::kAbsent) counts[CopyStateName(state)] = grid.counts[CopyStateName(state)];
  }
  Json lint = LintJson(request, locate, grid.places, under.empty() ? &index : nullptr);
  Json policy = AnswerPolicy(AsCommand(request, "policy", {})).data;
  Json downloads = DownloadsJson(request, under, index, type);
  counts["findings"] = lint["counts"];
  counts["downloads"] = downloads.size();
  std::string head = JsonForHtml({{"tool", "veltocust"},
                                  {"version", VELTOCUST_VERSION},
                                  {"view", ViewJson(request, under)},
                                  {"counts", counts},
                                  {"kinds", kinds},
                                  {"slots", grid.slots},
                                  {"folders", grid.folders},
                                  {"types", grid.types}});
  std::string tail = JsonForHtml({{"policy", policy}, {"lint", lint}, {"downloads", downloads}});
  // The head and the tail are made once the walk is done; the rows and
  // the diffs between them were made during it.
  DataPart first(deflated);
  first.Add(std::string_view(head).substr(0, head.size() - 1));  // without its closing brace
  first.Add(",\"rows\":[");
  grid.rows.Add("],\"diffs\":[");
  grid.diffs.Add("],");
  DataPart last(deflated);
  last.Add(std::string_view(tail).substr(1));  // without its opening brace
  std::vector<std::string> parts;
  parts.push_back(first.Take());
  parts.push_back(grid.rows.Take());
  parts.push_back(grid.diffs.Take());
  parts.push_back(last.Take());
  return parts;
}

// What the page or --json shows of the data. The page's block is each
// part's zlib stream in base64, a space between two: no name can end it.
void Show(const Request& request, const ViewLayout& layout, Answer& answer) {
  std::vector<std::string> parts = PageData(request, layout, /*deflated=*/!request.json);
  if (!request.json) {
    answer.text = ReportPageHead();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) answer.text += ' ';
      answer.text += Base64(parts[i]);
      std::string().swap(parts[i]);
    }
    answer.text += ReportPageTail();
    return;
  }
  std::string data = std::move(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    data += parts[i];
    std::string().swap(parts[i]);
  }
  answer.data = Json::parse(data);
}

}  // namespace

// Asked in the view, which tells where each of its files lies on this
// machine; the page is made there too, and comes out whole.
Answer AnswerReport(const Request& request) {
  Answer answer;
  if (!NeedsView(request)) {
    ViewLayout own;
    own.base = "/";
    Show(request, own, answer);
    return answer;
  }
  Reply reply = AskKnowingView(request, request.root, {}, [&request](const ViewLayout& layout) {
    return TextReply([&] {
      Answer made;
      Show(request, layout, made);
      if (!request.json) return std::move(made.text);
      // --json's document goes out as CBOR, which keeps every byte of a text.
      std::string wire;
      Json::to_cbor(made.data, wire);
      return wire;
    });
  });
  if (!request.json) {
    if (reply.status != 0) throw ViewFailure(reply.status, reply.err);
    answer.text = std::move(reply.out);
  } else {
    answer.data = JsonOfReply(reply);
  }
  return answer;
}

// ---- The row of report ----

namespace {

void StoreOutput(Request& request, const GivenOption& given) { request.output = given.value; }

constexpr OptionInfo kOutputOption = {
    "-o", "--output", "FILE", "Write the page to FILE instead of stdout, once the whole page is made.",
    "\tWrite the page to _FILE_ instead of stdout, once the whole\n"
    "\tpage is made; a failed write is exit status 4. See FILES THE TOOL\n"
    "\tWRITES.",
    OptionArity::kLast, StoreOutput, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kFile};

constexpr const OptionInfo* kReportOptions[] = {&kMediaOption, &kOutputOption};

}  // namespace

constexpr CommandInfo kReportCommand = {
    "report", {},
    "One self-contained HTML page of the view (below SUBDIR when given), written to FILE with -o (else to "
    "stdout): the grid of paths against slots with filters, each copy's details and diff, the policy, the lint "
    "findings linked to their cells, the downloadable folders, and the counts. It needs no network.",
    AnswerReport, ListOf(kReportOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR", /*ownViews=*/true};

}  // namespace vctool
