// report: one HTML page of the view, for a browser, offline. The page only
// draws what the other commands answer: the grid of matrix (the copies as
// delta classifies them, with delta --diff's diffs), the answers of policy
// and lint, and download --explain for every downloadable folder. Its data
// is the text of report --json, deflated in pieces as it is made and kept in
// base64; its own script inflates it and builds the page, every text of the
// image set as text, never as markup.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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
#include "lint/finding.h"
#include "lint/source_map.h"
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
// In a part of the view that a --source-map or --source-root names, the
// folder of the staging tree (the view does not show this machine's
// folders, so it is named, not looked at).
std::string HostOfDir(const HostLocator& locate, const std::vector<Request::SourceMap>& maps, const std::string& dir) {
  std::optional<HostPlace> place = locate(dir);
  if (!place) return std::string();
  if (std::optional<StagingPlace> staging = StagingPlaceOf(maps, *place)) {
    return staging->folder + (staging->relative.empty() ? "" : "/" + staging->relative);
  }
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

// The cell of each finding whose path is a copy's: lint runs before the
// grid is made, and the grid, as it meets each copy, gives the findings of
// its path their cell. A path in several cells (one directory in two slots,
// or slots inside one another) is the last cell's. Keyed by the findings'
// own paths: a large view has a million copies and a few thousand findings.
class FindingCells {
 public:
  explicit FindingCells(const std::vector<Finding>& findings) : cells_(findings.size(), Json(nullptr)) {
    for (size_t i = 0; i < findings.size(); ++i) byPath_[findings[i].path].push_back(i);
  }

  void Meet(const std::string& path, size_t row, size_t column) {
    if (byPath_.empty()) return;
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    for (size_t finding : found->second) cells_[finding] = Json{row, column};
  }

  // [row, column], or null when no cell holds the finding's path.
  const Json& CellOf(size_t finding) const { return cells_[finding]; }

 private:
  std::unordered_map<std::string_view, std::vector<size_t>> byPath_;  // views of the findings' paths
  std::vector<Json> cells_;
};

// A piece of the data's text, made in order: kept as it is for --json, or
// deflated as it comes for the page, so that a large view's text (some
// 130 MB at half a million paths) is never whole in the page's making.
class DataPiece {
 public:
  explicit DataPiece(bool deflated) {
    if (deflated) deflater_.emplace();
  }

  void Add(std::string_view text) {
    if (deflater_) {
      deflater_->Add(text);
    } else {
      text_ += text;
    }
  }

  // The text, or the zlib stream of it; the piece is spent.
  std::string Take() { return deflater_ ? deflater_->Finish() : std::move(text_); }

 private:
  std::optional<Deflater> deflater_;
  std::string text_;
};

// The rows and the diffs, the bulk of a large view's page, are kept as
// their text alone (as JsonForHtml writes it), each made and then dropped:
// no document of them is ever whole.
struct Grid {
  Grid(bool deflated, FindingCells& cells) : rows(deflated), diffs(deflated), findingCells(cells) {}

  Json slots = Json::array();
  Json folders = Json::array();
  Json types = Json::array();
  DataPiece rows;   // the rows' texts, each after a comma but the first
  size_t rowCount = 0;
  DataPiece diffs;  // likewise
  size_t diffCount = 0;
  std::map<CopyState, int> counts;  // of the copies, by state
  size_t copies = 0;
  FindingCells& findingCells;
};

void AppendItem(DataPiece& list, size_t& count, const Json& item) {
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
// -1), same file (0 or 1), link target], the defaults at the end left out,
// appended to out as JsonForHtml writes it: as text, not a document, for a
// large view has a million of them.
void AddCopyText(const ClassifiedCopy& entry, const std::map<int, size_t>& columnOf,
                 std::map<std::string, size_t>& typeOf, Grid& grid, std::string& out) {
  std::string words = KindWords(*entry.copy->entry);
  auto type = typeOf.find(words);
  if (type == typeOf.end()) {
    type = typeOf.emplace(words, typeOf.size()).first;
    grid.types.push_back(words);
  }
  long long hiddenBy = entry.hiddenBy != nullptr ? static_cast<long long>(columnOf.at(entry.hiddenBy->slot())) : -1;
  long long diffAt = -1;
  if (HasDiff(entry)) {
    PairDiff diff = DiffOf(entry);
    diffAt = static_cast<long long>(grid.diffCount);
    AppendItem(grid.diffs, grid.diffCount, diff.text ? DiffJson(entry, diff.diff) : Json{{"instead", diff.instead}});
  }
  bool dangling = entry.state == CopyState::kDangling;
  // The defaults at the end are left out: a large view's page is mostly these.
  int keep = dangling ? 6 : entry.sameFile ? 5 : diffAt != -1 ? 4 : hiddenBy != -1 ? 3 : 2;
  out += '[';
  out += std::to_string(type->second);
  out += ',';
  out += std::to_string(entry.copy->entry->size);
  if (keep > 2) out += ',' + std::to_string(hiddenBy);
  if (keep > 3) out += ',' + std::to_string(diffAt);
  if (keep > 4) out += entry.sameFile ? ",1" : ",0";
  if (keep > 5) out += ',' + JsonForHtml(Json(LinkTarget(entry.path)));
  out += ']';
}

// Made into grid, whose pieces are fresh.
void BuildGrid(const HostLocator& locate, const std::vector<Request::SourceMap>& maps, const LayerIndex& index,
               int type, Grid& grid) {
  std::vector<Slot> columns = GridSlots(index);
  std::map<int, size_t> columnOf;
  for (const Slot& slot : columns) {
    columnOf[slot.number] = grid.slots.size();
    grid.slots.push_back({{"slot", slot.number}, {"dir", slot.dir}, {"host", HostOfDir(locate, maps, slot.dir)}});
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
    // [folder, name, letters, cells], as JsonForHtml writes it; the letters
    // are ASCII, no escape.
    std::string letters;
    std::string cells;
    for (size_t column = 0; column < columns.size(); ++column) {
      const ClassifiedCopy& entry = CellOf(classes, columns[column].number);
      letters += CopyStateLetter(CellState(entry));
      if (column > 0) cells += ',';
      if (entry.copy == nullptr) {
        cells += '0';
        continue;
      }
      ++grid.copies;
      ++grid.counts[entry.state];
      grid.findingCells.Meet(entry.path, grid.rowCount, column);
      AddCopyText(entry, columnOf, typeOf, grid, cells);
    }
    if (grid.rowCount++ > 0) grid.rows.Add(",");
    grid.rows.Add("[" + std::to_string(known->second) + "," +
                  JsonForHtml(Json(slash == std::string::npos ? rel : rel.substr(slash + 1))) + ",\"" + letters +
                  "\",[" + cells + "]]");
  });
}

// lint's findings, asked of the walk the grid walks where it is one of all
// the directories (under no SUBDIR): lint takes that walk, and gives it back.
LintInPlace LintOf(const Request& request, const HostLocator& locate, LayerIndex* walked) {
  return AnswerLintInPlace(AsCommand(request, "lint", {}), locate, walked);
}

// lint's data as JsonForHtml writes it, each finding with the cell of its
// path (null when the grid has none), a finding's text at a time: lint's
// data lists its findings first, in an empty list here.
void AddLintText(const LintInPlace& lint, const FindingCells& cells, DataPiece& out) {
  std::string rest = JsonForHtml(lint.data);
  const std::string_view open = "{\"findings\":[";
  if (rest.compare(0, open.size(), open) != 0 || rest.compare(open.size(), 1, "]") != 0) {
    throw std::logic_error("lint's data does not list its findings first");
  }
  out.Add(open);
  for (size_t i = 0; i < lint.listed.size(); ++i) {
    Json finding = FindingJson(lint.listed[i]);
    finding["cell"] = cells.CellOf(i);
    if (i > 0) out.Add(",");
    out.Add(JsonForHtml(finding));
  }
  out.Add(std::string_view(rest).substr(open.size()));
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
// and the form a whole document's text would have: the pieces, joined, are
// that text; each deflated on its own when deflated is set.
std::vector<std::string> PageData(const Request& request, const ViewLayout& layout, bool deflated) {
  HostLocator locate = [&layout](const std::string& path) { return LocateInView(layout, path); };
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  LintInPlace lint = LintOf(request, locate, under.empty() ? &index : nullptr);
  FindingCells cells(lint.listed);
  Grid grid(deflated, cells);
  BuildGrid(locate, request.sourceMaps, index, type, grid);

  Json kinds = Json::array();
  Json counts = {{"paths", grid.rowCount}, {"copies", grid.copies}, {"slots", grid.slots.size()}};
  for (CopyState state : kStates) {
    kinds.push_back({{"letter", std::string(1, CopyStateLetter(state))}, {"name", CopyStateName(state)}});
    if (state != CopyState::kAbsent) counts[CopyStateName(state)] = grid.counts[state];
  }
  Json policy = AnswerPolicy(AsCommand(request, "policy", {})).data;
  Json downloads = DownloadsJson(request, under, index, type);
  counts["findings"] = lint.data["counts"];
  counts["downloads"] = downloads.size();
  std::string head = JsonForHtml({{"tool", "veltocust"},
                                  {"version", VELTOCUST_VERSION},
                                  {"view", ViewJson(request, under)},
                                  {"counts", counts},
                                  {"kinds", kinds},
                                  {"slots", grid.slots},
                                  {"folders", grid.folders},
                                  {"types", grid.types}});
  // The head and the tail are made once the walk is done; the rows and
  // the diffs between them were made during it.
  DataPiece first(deflated);
  first.Add(std::string_view(head).substr(0, head.size() - 1));  // without its closing brace
  first.Add(",\"rows\":[");
  grid.rows.Add("],\"diffs\":[");
  grid.diffs.Add("],");
  // The rest, in the order of a whole document: policy, lint, downloads.
  DataPiece last(deflated);
  last.Add("\"policy\":");
  last.Add(JsonForHtml(policy));
  last.Add(",\"lint\":");
  AddLintText(lint, cells, last);
  last.Add(",\"downloads\":");
  last.Add(JsonForHtml(downloads));
  last.Add("}");
  std::vector<std::string> pieces;
  pieces.push_back(first.Take());
  pieces.push_back(grid.rows.Take());
  pieces.push_back(grid.diffs.Take());
  pieces.push_back(last.Take());
  return pieces;
}

// What the page or --json shows of the data. The page's block is each
// piece's zlib stream in base64, a space between two: no name can end it.
void Show(const Request& request, const ViewLayout& layout, Answer& answer) {
  std::vector<std::string> pieces = PageData(request, layout, /*deflated=*/!request.json);
  if (!request.json) {
    answer.text = ReportPageHead();
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) answer.text += ' ';
      answer.text += Base64(pieces[i]);
      std::string().swap(pieces[i]);
    }
    answer.text += ReportPageTail();
    return;
  }
  std::string data = std::move(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    data += pieces[i];
    std::string().swap(pieces[i]);
  }
  answer.data = Json::parse(data);
}

}  // namespace

// Asked in the view, which tells where each of its files lies on this
// machine; the page is made there too, and comes out whole.
Answer AnswerReport(const Request& given) {
  if (given.views.size() == 2) return AnswerChangeReport(given);
  Request request = given;
  // Before the view: it does not show this machine's folders.
  request.sourceMaps = ExpandSourceRoots(given.sourceMaps);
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

// One view is its page; two, each a --root or a super image, the page of
// the change from the first to the second.
std::string ValidateReport(const Request& request) {
  if (request.views.size() <= 2) return std::string();
  return "report takes one view, or two for the page of the change: --root A --root B, or --image OLD --image NEW";
}

}  // namespace

constexpr CommandInfo kReportCommand = {
    "report", {},
    "One self-contained HTML page of the view (below SUBDIR when given), written to FILE with -o (else to "
    "stdout): the grid of paths against slots with filters, each copy's details and diff, the policy, the lint "
    "findings linked to their cells, the downloadable folders, and the counts. It needs no network. Of two "
    "views (as compare takes them), the page of the change: both views' slots, the cells that change marked "
    "and lettered, each change's diff, the lint findings that appear or disappear, and each download whose "
    "choice changes with both explanations.",
    AnswerReport, ListOf(kReportOptions), ValidateReport, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR", /*ownViews=*/true, /*pathReads=*/PathReads::kNone, /*views=*/2};

}  // namespace vctool
