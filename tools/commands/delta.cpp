// delta: every path two or more policy directories hold, as systemd-delta
// shows configuration: the copy above and the copy it hides, each pair
// marked by what the hidden copy is; the copies the lookup passes over.
// The copy named as taking effect is get_one_cfg_file's answer. With
// --multi, a line for each path instead: its verdict.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "commands/commands.h"
#include "commands/copy_diff.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "layers/classify.h"
#include "layers/path_glob.h"
#include "layers/path_verdict.h"
#include "layers/walk.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// The kinds in the order of the summary; --type names them so.
constexpr CopyState kKinds[] = {CopyState::kOverridden, CopyState::kIdentical, CopyState::kShadowed,
                                CopyState::kDangling, CopyState::kTooLong};
bool Wanted(const Request& request, CopyState kind) {
  return request.types.empty() ||
         std::find(request.types.begin(), request.types.end(), CopyStateName(kind)) != request.types.end();
}

bool IsBelowDir(const std::string& path, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && (dir == "/" || path[dir.size()] == '/');
}

// --layer DIR: the copy above or the copy hidden lies in one of the directories.
bool OnWantedLayer(const Request& request, const ClassifiedCopy& entry) {
  if (request.layers.empty()) return true;
  for (const std::string& dir : request.layers) {
    if (IsBelowDir(entry.path, dir) || (entry.hiddenBy != nullptr && IsBelowDir(entry.hiddenBy->path(), dir))) return true;
  }
  return false;
}

// --ignore-path GLOB: either copy of the line matches, as lint's paths do.
bool IsIgnoredPath(const Request& request, const ClassifiedCopy& entry) {
  return MatchesAnyPathGlob(request.ignorePaths, entry.path) ||
         (entry.hiddenBy != nullptr && MatchesAnyPathGlob(request.ignorePaths, entry.hiddenBy->path()));
}

bool IsFolder(const Copy& copy) { return copy.entry->kind == EntryKind::kDirectory; }

// Copies of a folder in several layers merge: nothing hides anything there.
bool OnlyFolders(CopyRange copies) { return std::all_of(copies.begin(), copies.end(), IsFolder); }

std::string Tag(CopyState kind, bool colour) {
  std::string name = CopyStateName(kind);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string tag = "[" + name + "]";
  return PaintState(kind, tag, colour) + std::string(13 - tag.size(), ' ');
}

std::string LineText(const ClassifiedCopy& entry, bool colour) {
  std::string text = Tag(entry.state, colour);
  switch (entry.state) {
    case CopyState::kDangling:
      return text + ShowText(entry.path) + ": a link to nothing (" + ShowText(LinkTarget(entry.path)) +
             "), which lookups pass over\n";
    case CopyState::kTooLong:
      return text + ShowText(entry.path) + ": " + std::to_string(entry.path.size()) +
             " characters, more than the " + std::to_string(CFG_PATH_MAX - 1) + " a lookup composes, so never found\n";
    default: break;
  }
  text += ShowText(entry.hiddenBy->path());
  if (entry.state == CopyState::kShadowed) text += " (" + KindWords(*entry.hiddenBy->entry) + ")";
  text += " -> " + ShowText(entry.path);
  if (entry.sameFile) text += " (the same file)";
  return text + "\n";
}

Json HiddenJson(const ClassifiedCopy& entry) {
  Json hidden = {{"path", entry.path}, {"slot", entry.slot},
                 {"hidden_by", entry.hiddenBy != nullptr ? Json(entry.hiddenBy->path()) : Json(nullptr)}};
  if (entry.hiddenBy != nullptr) hidden["hidden_by_slot"] = entry.hiddenBy->slot();
  if (entry.sameFile) hidden["same_file"] = true;
  if (entry.state == CopyState::kDangling) hidden["target"] = LinkTarget(entry.path);
  if (entry.state == CopyState::kTooLong) hidden["length"] = entry.path.size();
  return hidden;
}

// A hidden copy worth a line: never a folder under a folder.
bool Listed(const ClassifiedCopy& entry) {
  if (entry.copy == nullptr) return false;
  switch (entry.state) {
    case CopyState::kDangling:
    case CopyState::kTooLong: return true;
    case CopyState::kOverridden:
    case CopyState::kIdentical:
    case CopyState::kShadowed:
      return entry.hiddenBy != nullptr && !(IsFolder(*entry.copy) && IsFolder(*entry.hiddenBy));
    default: return false;
  }
}

}  // namespace

Answer AnswerDelta(const Request& request) {
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  CheckWalkAgainstLibrary(index, type);

  Answer answer;
  answer.text = request.multi ? "each path that two or more layers hold: the slot whose copy takes effect, then how "
                                "the copies it hides compare, each with the copy above it\n"
                              : "a higher slot overrides a lower one: each line names the copy above, then the copy "
                                "it hides\n";
  Json entries = Json::array();
  std::map<CopyState, int> counts;
  std::set<std::string> directories;  // the policy directories of every copy named
  size_t listed = 0;  // entries: a path and a kind
  size_t paths = 0;   // with --multi: the paths with an entry
  std::map<int, std::string> slotDirs;
  for (const SlotRoot& root : index.roots) slotDirs[root.slot.number] = root.slot.dir;
  for (const auto& [rel, copies] : index.paths) {
    if (copies.size() < 2 || OnlyFolders(copies)) continue;
    Classification classes = ClassifyCopies(index, rel, type, /*absentPaths=*/false);
    // The kinds in the order they first appear from the top, each with its copies.
    std::vector<std::pair<CopyState, std::vector<const ClassifiedCopy*>>> groups;
    for (const ClassifiedCopy& entry : classes.slots) {
      if (!Listed(entry) || !Wanted(request, entry.state) || !OnWantedLayer(request, entry) ||
          IsIgnoredPath(request, entry)) {
        continue;
      }
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == entry.state; });
      if (group == groups.end()) group = groups.insert(groups.end(), {entry.state, {}});
      group->second.push_back(&entry);
    }
    // --multi: a line for the path, and its verdict in each of its entries.
    Json verdict;
    if (request.multi && !groups.empty()) {
      ++paths;
      PathVerdict judged = VerdictOf(index, classes);
      if (!request.json) answer.text += ShowText(rel) + "  " + VerdictText(judged) + "\n";
      if (request.json) verdict = VerdictJson(judged);
    }
    for (const auto& [kind, members] : groups) {
      ++listed;
      // Only the form that is printed is built: over a large image the other costs as much again.
      Json hidden = Json::array();
      for (const ClassifiedCopy* entry : members) {
        ++counts[kind];
        directories.insert(slotDirs[entry->slot]);
        if (entry->hiddenBy != nullptr) directories.insert(slotDirs[entry->hiddenBy->slot()]);
        if (!request.json && !request.multi) answer.text += LineText(*entry, request.colour);
        Json item = request.json ? HiddenJson(*entry) : Json();
        if (request.diff && HasDiff(*entry)) {
          PairDiff diff = DiffOf(*entry);
          if (!request.json) answer.text += diff.text ? PaintDiff(diff.diff, request.colour) : diff.instead;
          if (request.json) item["diff"] = diff.text ? Json(diff.diff) : Json(nullptr);
        }
        if (request.json) hidden.push_back(std::move(item));
      }
      if (!request.json) continue;
      entries.push_back({{"path", rel},
                         {"effective", classes.effective ? Json(*classes.effective) : Json(nullptr)},
                         {"kind", CopyStateName(kind)},
                         {"hidden", std::move(hidden)}});
      if (request.multi) entries.back()["verdict"] = verdict;
    }
  }

  Json countsJson = Json::object();
  std::string summary;
  for (CopyState kind : kKinds) {
    if (!Wanted(request, kind)) continue;
    countsJson[CopyStateName(kind)] = counts[kind];
    summary += (summary.empty() ? "" : ", ") + std::to_string(counts[kind]) + " " + CopyStateName(kind);
  }
  countsJson["directories"] = directories.size();
  if (request.multi) {
    countsJson["paths"] = paths;
    answer.text += std::to_string(paths) + (paths == 1 ? " path" : " paths") + " in two or more layers: ";
  }
  answer.text += summary + " in " + std::to_string(directories.size()) +
                 (directories.size() == 1 ? " directory\n" : " directories\n");
  answer.data = {{"type", DirectoryTypeName(request)},
                 {"subdir", under.empty() ? Json(nullptr) : Json(under)},
                 {"entries", entries},
                 {"counts", countsJson}};
  if (listed == 0) answer.status = kExitNotFound;
  return answer;
}

// ---- The row of delta ----

namespace {

// --type names the kinds as the summary orders them.
std::vector<std::string> KindWords() {
  std::vector<std::string> words;
  for (CopyState kind : kKinds) words.emplace_back(CopyStateName(kind));
  return words;
}

// Each kind once, in the order first given.
void StoreTypes(Request& request, const GivenOption& given) {
  for (const std::string& text : given.values) {
    for (const std::string& kind : Split(text, ',')) {
      if (std::find(request.types.begin(), request.types.end(), kind) == request.types.end()) request.types.push_back(kind);
    }
  }
}
void StoreLayers(Request& request, const GivenOption& given) { request.layers = given.values; }

constexpr OptionInfo kTypeOption = {
    nullptr, "--type", "KINDS",
    "Only the copies of these kinds, separated by commas: overridden, identical, shadowed, dangling, too-long.",
    "\tOnly the copies of these kinds, separated by commas:\n"
    "\toverridden, identical, shadowed, dangling, too-long.",
    OptionArity::kEach, StoreTypes, /*check=*/nullptr, KindWords, ValueShape::kAny, /*commaList=*/true};
constexpr OptionInfo kLayerOption = {
    nullptr, "--layer", "DIR",
    "Only the lines whose upper or lower copy lies in the policy directory DIR; repeat the option for more.",
    "\tOnly the lines whose copy above or copy hidden lies in the\n"
    "\tpolicy directory _DIR_; repeat the option for more.",
    OptionArity::kEach, StoreLayers, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kDirectory};

constexpr const OptionInfo* kDeltaOptions[] = {&kMediaOption, &kIgnorePathOption, &kTypeOption, &kLayerOption,
                                               &kDiffOption, &kMultiOption};

}  // namespace

constexpr CommandInfo kDeltaCommand = {
    "delta", {},
    "Every path that two or more policy directories hold (below SUBDIR when given), as systemd-delta shows "
    "configuration: each line the copy above, then the copy it hides, marked OVERRIDDEN, IDENTICAL, SHADOWED, "
    "DANGLING or TOO-LONG; then a summary. Exit status 1 when there is none.",
    AnswerDelta, ListOf(kDeltaOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR"};

}  // namespace vctool
