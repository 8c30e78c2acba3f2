// The checks of the entries under the policy directories, and of the COTA marker.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "layers/classify.h"
#include "lint/lint_model.h"
#include "log_texts.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// The longest paths the library composes, from the sizes it writes with.
constexpr size_t kLookupPathMax = veltocust::shared::kLongestLookupPath;
constexpr size_t kDownloadPathMax = veltocust::shared::kLongestDownloadPath;
constexpr const char* kCotaMarker = veltocust::shared::kCotaMarkerPath;

using Names = std::set<std::string, std::less<>>;

// "a/b/c" gives "a/b", and "a" gives an empty view, which is what ends the walk in AncestorIn. The
// result is a view into rel, so it lasts no longer than the text behind rel.
std::string_view Parent(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// rel itself or a folder it lies in, from the innermost out, that is in set.
const std::string* AncestorIn(std::string_view rel, const Names& set) {
  // The walk starts at rel itself: "a/b/c" is tried as "a/b/c", "a/b" and "a". A caller that wants
  // just the folders above an entry passes Parent(rel). An empty rel finds nothing.
  for (std::string_view at = rel; !at.empty(); at = Parent(at)) {
    auto found = set.find(at);
    if (found != set.end()) return &*found;
  }
  return nullptr;
}

// A dangling link counts as neither regular nor other, so one regular file beside one dangling
// link fails a test that wants both. The flags ask that a kind be present; a false flag does not
// ask that it be absent.
bool HasKinds(CopyRange copies, bool wantRegular, bool wantOther) {
  bool regular = false;
  bool other = false;
  for (const Copy& copy : copies) {
    EntryKind kind = copy.entry->kind;
    regular = regular || kind == EntryKind::kRegular;
    other = other || (kind != EntryKind::kRegular && kind != EntryKind::kDanglingLink);
  }
  return (!wantRegular || regular) && (!wantOther || other);
}

// A cheap filter ahead of ClassifyCopies: files of different sizes cannot hold the same bytes.
// Sizes 10, 20 and 10 give true at the third copy, where the insert fails. Equal sizes say nothing
// yet about equal contents.
bool HasTwoRegularOfOneSize(CopyRange copies) {
  std::set<long long> sizes;
  for (const Copy& copy : copies) {
    if (copy.entry->kind == EntryKind::kRegular && !sizes.insert(copy.entry->size).second) return true;
  }
  return false;
}

}  // namespace

// Only the outermost entry that is too long is named; what lies below it
// is counted.
void CheckPathTooLong(const LintModel& model, Findings& out) {
  // An entry at or below one of these folders is measured against the download limit, the rest
  // against the lookup limit.
  Names downloadable;
  for (const DownloadFolder& folder : model.downloads) downloadable.insert(folder.folder);
  std::map<int, Names> named;  // slot -> rel paths named
  struct Named {
    const Copy* copy;
    size_t limit;
    bool download;
    int below;
  };
  // Messages are written in a second pass, because the count in below is final only once all paths
  // have been visited.
  std::map<std::pair<int, std::string>, Named> findings;
  for (const auto& [rel, copies] : model.index.paths) {
    bool download = AncestorIn(rel, downloadable) != nullptr;
    size_t limit = download ? kDownloadPathMax : kLookupPathMax;
    for (const Copy& copy : copies) {
      // A path of exactly limit characters still passes. The length is asked of each copy, so one
      // rel can be reported in one slot and not in another.
      if (copy.pathSize() <= limit) continue;
      // This relies on a folder being visited before what lies in it, since the search sees just
      // the names inserted so far. If "a" is too long in slot 1, "a/b" and "a/b/c" are both
      // counted under "a" and its below ends at 2; "a/b" is not named itself, so the walk up from
      // "a/b/c" passes it.
      const std::string* outer = AncestorIn(Parent(rel), named[copy.slot()]);
      if (outer != nullptr) {
        // The row exists: a rel put into named gets its row in findings straight after, under the
        // same slot and rel.
        ++findings.at({copy.slot(), *outer}).below;
        continue;
      }
      named[copy.slot()].insert(std::string(rel));
      findings.emplace(std::make_pair(copy.slot(), std::string(rel)), Named{&copy, limit, download, 0});
    }
  }
  for (const auto& [key, found] : findings) {
    std::string message = "is " + std::to_string(found.copy->pathSize()) + " characters long; " +
                          (found.download ? "download lookups compose at most " : "lookups compose at most ") +
                          std::to_string(found.limit) + ", so " +
                          (found.download ? "get_download_cfg_file" : "get_one_cfg_file") + " never finds it";
    if (found.below > 0) {
      message += " (nor the " + std::to_string(found.below) + (found.below == 1 ? " entry" : " entries") + " below it)";
    }
    out.Add(found.copy->path(), message,
            {{"slot", key.first}, {"length", found.copy->pathSize()}, {"limit", found.limit}, {"below", found.below}});
  }
}

void CheckEffectiveNotRegular(const LintModel& model, Findings& out) {
  for (const auto& [rel, copies] : model.index.paths) {
    // Without a regular file and something else that is no dangling link, no copy can meet the
    // conditions below, so the classification is skipped.
    if (copies.size() < 2 || !HasKinds(copies, /*wantRegular=*/true, /*wantOther=*/true)) continue;
    Classification classes = ClassifyCopies(model.index, rel, model.type, /*absentPaths=*/false);
    const ClassifiedCopy* effective = nullptr;
    // The order of slots matters: a hidden copy counts only after an effective one has been met,
    // and copies listed ahead of it are passed over.
    for (const ClassifiedCopy& entry : classes.slots) {
      if (entry.state == CopyState::kEffective) {
        effective = &entry;
      } else if (effective != nullptr && effective->copy->entry->kind != EntryKind::kRegular &&
                 (entry.state == CopyState::kShadowed || entry.state == CopyState::kOverridden) &&
                 entry.copy->entry->kind == EntryKind::kRegular) {
        out.Add(effective->path,
                std::string("takes effect but is a ") + EntryKindName(effective->copy->entry->kind) +
                    ", and hides the regular file " + ShowText(entry.path) + " of slot " + std::to_string(entry.slot),
                {{"slot", effective->slot}, {"kind", EntryKindName(effective->copy->entry->kind)},
                 {"hidden", entry.path}, {"hidden_slot", entry.slot}});
        // One finding per path is enough: it names the first regular file hidden, and further ones
        // are left out.
        break;
      }
    }
  }
}

void CheckDanglingLink(const LintModel& model, Findings& out) {
  for (const auto& [rel, copies] : model.index.paths) {
    for (const Copy& copy : copies) {
      if (copy.entry->kind != EntryKind::kDanglingLink) continue;
      // A link whose target cannot be read is still reported, with an empty target.
      std::string target = ReadLink(copy.path()).value_or(std::string());
      out.Add(copy.path(),
              "is a link to nothing (" + ShowText(target) + "): lookups pass over it silently and a lower copy "
              "takes effect",
              {{"slot", copy.slot()}, {"target", target}});
    }
  }
}

void CheckIdenticalOverride(const LintModel& model, Findings& out) {
  for (const auto& [rel, copies] : model.index.paths) {
    if (copies.size() < 2 || !HasTwoRegularOfOneSize(copies)) continue;
    Classification classes = ClassifyCopies(model.index, rel, model.type, /*absentPaths=*/false);
    for (const ClassifiedCopy& entry : classes.slots) {
      // One directory in two slots is the finding of policy-duplicate.
      if (entry.state != CopyState::kIdentical || entry.hiddenBy == nullptr || entry.sameFile) continue;
      // The finding sits on the copy that hides, and the hidden one goes into the details. Two
      // lower copies hidden by the same file give two findings at one path, told apart by those
      // details.
      out.Add(entry.hiddenBy->path(),
              "overrides " + ShowText(entry.path) + " of slot " + std::to_string(entry.slot) + " with the same bytes",
              {{"slot", entry.hiddenBy->slot()}, {"overridden", entry.path}, {"overridden_slot", entry.slot}});
    }
  }
}

void CheckCotaMarker(const LintModel&, Findings& out) {
  // The marker is looked up at its fixed path in the file system, not in the model, which is why
  // that parameter has no name. A marker that is absent or a regular file gives no finding.
  PathLook look = LookAt(kCotaMarker);
  if (!look.found || look.kind == EntryKind::kRegular) return;
  out.Add(kCotaMarker,
          std::string("is a ") + EntryKindName(look.kind) +
              ", not a regular file: carrier COTA directories are not counted after a COTA live update",
          {{"kind", EntryKindName(look.kind)}});
}

}  // namespace vctool
