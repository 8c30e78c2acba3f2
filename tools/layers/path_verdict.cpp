/*
 * Condenses the classification of one path into a winner and a count per kind of hidden copy, then
 * words it as a line of text or as JSON. VerdictOf passes over the slots once; the two writers
 * only read its result, and the JSON carries the same text line.
 */
#include "layers/path_verdict.h"

#include <utility>
#include <vector>

#include "output/text.h"

namespace vctool {
namespace {

bool IsFolder(const Copy* copy) { return copy != nullptr && copy->entry->kind == EntryKind::kDirectory; }

}  // namespace

size_t SlotsHolding(const Classification& classes) {
  size_t holding = 0;
  for (const ClassifiedCopy& entry : classes.slots) holding += entry.copy != nullptr ? 1 : 0;
  return holding;
}

PathVerdict VerdictOf(const LayerIndex& index, const Classification& classes) {
  PathVerdict verdict;
  verdict.effective = classes.effective;
  for (const ClassifiedCopy& entry : classes.slots) {
    if (entry.copy == nullptr) continue;
    switch (entry.state) {
      case CopyState::kEffective:
        // A classified copy knows its slot's number only, so the directory comes from the index's
        // roots. If no root has that number, winner stays empty and the text names the effective
        // path instead.
        for (const SlotRoot& root : index.roots) {
          if (root.slot.number == entry.slot) verdict.winner = root.slot;
        }
        break;
      case CopyState::kOverridden:
        // Both must be folders to go uncounted: a file over a folder, or a folder over a file,
        // still counts as differing.
        if (!(IsFolder(entry.copy) && IsFolder(entry.hiddenBy))) ++verdict.differs;
        break;
      case CopyState::kIdentical: ++verdict.identical; break;
      case CopyState::kShadowed: ++verdict.shadowed; break;
      case CopyState::kDangling: ++verdict.dangling; break;
      case CopyState::kTooLong: ++verdict.tooLong; break;
      case CopyState::kAbsent: break;
    }
  }
  return verdict;
}

std::string VerdictText(const PathVerdict& verdict) {
  std::string text = verdict.winner      ? "slot " + std::to_string(verdict.winner->number) + " " +
                                               ShowText(verdict.winner->dir) + " wins"
                     : verdict.effective ? ShowText(*verdict.effective) + " wins"
                                         : "no copy takes effect";
  const std::pair<int, const char*> kinds[] = {{verdict.identical, "identical"},
                                               {verdict.differs, verdict.differs == 1 ? "differs" : "differ"},
                                               {verdict.shadowed, "shadowed"},
                                               {verdict.dangling, "dangling"},
                                               {verdict.tooLong, "too-long"}};
  // Kinds with a count of 0 leave no trace: identical 0, differs 3, dangling 1 adds "; 3 differ; 1
  // dangling".
  for (const auto& [count, word] : kinds) {
    if (count > 0) text += "; " + std::to_string(count) + " " + word;
  }
  return text;
}

Json VerdictJson(const PathVerdict& verdict) {
  // Json(nullptr) gives both branches of the conditional the same type, and prints as null.
  return {{"winner", verdict.winner ? Json{{"slot", verdict.winner->number}, {"dir", verdict.winner->dir}}
                                    : Json(nullptr)},
          {"effective", TextOrNull(verdict.effective)},
          {"identical", verdict.identical},
          {"differs", verdict.differs},
          {"shadowed", verdict.shadowed},
          {"dangling", verdict.dangling},
          {"too-long", verdict.tooLong},
          {"text", VerdictText(verdict)}};
}

}  // namespace vctool
