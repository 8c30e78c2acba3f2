// The checks of the policy text and of its entries.
#include <string>

#include "layers/view_check.h"
#include "lint/lint_model.h"
#include "output/text.h"
#include "veltocust.h"

namespace vctool {
namespace {

// Where the policy text stands: the file, the variable or the default.
std::string PolicyPath(const LintModel& model) {
  // A negative used means no source is known to have given the policy. The test must come before
  // used serves as an index, and the placeholder still gives the finding a path.
  const PolicyAnalysis& policy = model.policy;
  return policy.used >= 0 ? policy.sources[policy.used].name : std::string("(policy)");
}

std::string UsedSourceWords(const LintModel& model) {
  const PolicyAnalysis& policy = model.policy;
  if (policy.used < 0) return "a lower source";
  const PolicySource& used = policy.sources[policy.used];
  std::string words = std::string("the ") + SourceKindName(used.kind);
  // Only a variable has its name added; for every other kind the words hold the kind alone.
  if (used.kind == SourceKind::kEnvironment) words += " (" + ShowText(used.name) + ")";
  return words;
}

// The slot number keeps two entries of the same text apart: Findings drops a finding whose check,
// path and message it has seen, and these findings share the policy's path.
std::string EntryWords(const Slot& slot) { return "entry " + std::to_string(slot.number) + " " + ShowText(slot.dir); }

Json EntryDetails(const Slot& slot) { return {{"slot", slot.number}, {"entry", slot.dir}}; }

// Decides both which refused sources are reported and whether a policy has lines to point into: a
// variable or the default has no file position.
bool IsFileSource(const PolicySource& source) {
  return source.kind == SourceKind::kCotaFile || source.kind == SourceKind::kRecoveryFile;
}

// A directory is not among these kinds, so CheckPolicyRefused passes over one that stands where a
// policy file should.
bool CannotBePositioned(EntryKind kind) {
  return kind == EntryKind::kFifo || kind == EntryKind::kSocket || kind == EntryKind::kCharDevice ||
         kind == EntryKind::kBlockDevice;
}

bool HasLineBreak(const std::string& dir) { return dir.find_first_of("\n\r") != std::string::npos; }

// Line breaks are not blanks here, so "/a\n" is left to CheckPolicyLineBreak, while " /a\n" gets a
// finding from both checks.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line and column of the byte at offset.
Position TextPosition(const std::string& text, size_t offset) {
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++line;
    lineStart = i + 1;
  }
  // Columns count characters: the bytes that do not continue a UTF-8 sequence.
  int column = 1;
  for (size_t i = lineStart; i < offset && i < text.size(); ++i) {
    // A continuation byte has 10 as its top two bits, which the mask leaves as 0x80. In
    // "/a:/é/b:/c" the last entry starts at offset 9; one of the nine bytes before it continues
    // the é, so its column is 1 + 8 = 9.
    column += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 ? 0 : 1;
  }
  return {line, column};
}

// Where the text of a policy file holds what starts at offset; nothing
// for a policy that is no file, or a text that does not hold it there.
Position PolicyFilePosition(const LintModel& model, size_t offset, const std::string& expected) {
  const PolicyAnalysis& policy = model.policy;
  if (policy.used < 0 || !IsFileSource(policy.sources[policy.used])) return {};
  const std::string& text = policy.sources[policy.used].text;
  // The offset is added up from entry lengths, not searched for, so the text must confirm it. The
  // size test comes first because compare throws for an offset past the end. An offset equal to
  // the size passes: in "/a:" the empty second entry starts at 3 and is placed at column 4.
  if (offset > text.size() || text.compare(offset, expected.size(), expected) != 0) return {};
  return TextPosition(text, offset);
}

// The library's entries are the pieces of the text between ':' in order, so
// an entry starts past those before it and their colons.
size_t EntryOffset(const LintModel& model, const Slot& slot) {
  size_t offset = 0;
  for (const Slot& before : model.policy.configSlots) {
    // Compared by address, since two entries may hold the same text. The slot must therefore be an
    // element of configSlots itself; a copy would never match, and the sum would run past the last
    // entry. In "/a:/bb:/c" the third entry starts at 3 + 4 = 7.
    if (&before == &slot) break;
    offset += before.dir.size() + 1;
  }
  return offset;
}

Position EntryPosition(const LintModel& model, const Slot& slot) {
  return PolicyFilePosition(model, EntryOffset(model, slot), slot.dir);
}

// Where the entry of the slot numbered number stands in the policy file.
Position SlotPosition(const LintModel& model, int number) {
  // The walk's roots hold slots of their own, which EntryOffset could not match by address, so the
  // number leads back to the element of configSlots.
  for (const Slot& slot : model.policy.configSlots) {
    if (slot.number == number) return EntryPosition(model, slot);
  }
  return {};
}

// A finding about a slot's folder is fixed in the policy: its entry there.
void OnEntry(Finding* finding, const LintModel& model, int number) {
  // Null comes from a finding that was already added, or from CheckDirMissing when the directory
  // is in order.
  if (finding == nullptr) return;
  // The finding's path stays the directory it is about; file names the place where the edit is
  // made.
  finding->file = PolicyPath(model);
  finding->position = SlotPosition(model, number);
}

}  // namespace

// Tells which source gave the policy and why each source before it did not: with used at 2,
// sources 0 and 1 are listed. The same reasons go into the message as words and into the details
// as a list.
void CheckPolicySource(const LintModel& model, Findings& out) {
  const PolicyAnalysis& policy = model.policy;
  if (policy.used < 0) {
    out.Add(PolicyPath(model), "the library's log does not say which source gave the policy");
    return;
  }
  std::string skipped;
  // Made an array from the start, so that the details hold an empty list, not null, when the first
  // source gave the policy.
  Json skippedDetails = Json::array();
  for (int i = 0; i < policy.used; ++i) {
    const PolicySource& source = policy.sources[i];
    std::string reason = DescribeLook(source);
    if (reason.empty()) reason = "gave no text";
    skipped += (skipped.empty() ? "" : "; ") + std::string(SourceKindName(source.kind)) + " " + ShowText(source.name) +
               " " + reason;
    skippedDetails.push_back({{"source", SourceKindId(source.kind)}, {"name", source.name}, {"reason", reason}});
  }
  std::string message = "the policy comes from " + UsedSourceWords(model);
  if (!skipped.empty()) message += "; skipped before it: " + skipped;
  out.Add(PolicyPath(model), message,
          {{"source", SourceKindId(policy.sources[policy.used].kind)}, {"skipped", skippedDetails}});
}

void CheckPolicyRefused(const LintModel& model, Findings& out) {
  const PolicyAnalysis& policy = model.policy;
  // Only sources before the used one can have been refused; with used at 0 or negative the loop
  // does not run.
  for (int i = 0; i < policy.used; ++i) {
    const PolicySource& source = policy.sources[i];
    if (!IsFileSource(source)) continue;
    std::string why;
    // The limit itself is already too much: a file of exactly limit bytes is refused.
    if (source.look == SourceLook::kTooLarge) {
      why = "holds " + std::to_string(source.size) + " bytes, but the library refuses " +
            std::to_string(source.limit) + " or more";
    } else if (source.look == SourceLook::kUnreadable) {
      why = "cannot be read (" + source.error + ")";
    } else if (source.look == SourceLook::kNotRegular && CannotBePositioned(source.entryKind)) {
      why = std::string("is a ") + EntryKindName(source.entryKind) + ", which the library cannot size";
    } else {
      continue;
    }
    // The path is the refused file, not the policy in use, so two refused files give two findings.
    out.Add(source.name, why + ": " + UsedSourceWords(model) + " gives the policy instead",
            {{"source", SourceKindId(source.kind)}, {"reason", SourceLookId(source.look)}, {"size", source.size}});
  }
}

void CheckPolicyLineBreak(const LintModel& model, Findings& out) {
  const std::vector<Slot>& slots = model.policy.configSlots;
  for (const Slot& slot : slots) {
    if (!HasLineBreak(slot.dir)) continue;
    // An entry ending in "\r\n" is reported for its line feed; the carriage return is named only
    // when it stands without one.
    const char* what = slot.dir.find('\n') != std::string::npos ? "a line feed" : "a carriage return";
    std::string message = EntryWords(slot) + " holds " + what + ": no directory has that name, so it matches nothing";
    if (&slot == &slots.back()) message += " (the text ends with a line break)";
    out.Add(PolicyPath(model), message, EntryDetails(slot), EntryPosition(model, slot));
  }
}

void CheckPolicyBlank(const LintModel& model, Findings& out) {
  for (const Slot& slot : model.policy.configSlots) {
    // The empty test must come first: front and back are undefined on an empty string.
    if (slot.dir.empty() || (!IsBlank(slot.dir.front()) && !IsBlank(slot.dir.back()))) continue;
    out.Add(PolicyPath(model), EntryWords(slot) + " starts or ends with a blank, which is part of its name",
            EntryDetails(slot), EntryPosition(model, slot));
  }
}

void CheckPolicyEmptyEntry(const LintModel& model, Findings& out) {
  for (const Slot& slot : model.policy.configSlots) {
    // An empty entry comes from two colons in a row or a colon at either end. In "/a::/b" it is
    // the second entry, placed at offset 3, column 4, on the colon that ends it.
    if (!slot.dir.empty()) continue;
    out.Add(PolicyPath(model),
            "entry " + std::to_string(slot.number) + " is empty: lookups there test /PATH at the file system root",
            EntryDetails(slot), EntryPosition(model, slot));
  }
}

void CheckPolicyOverLimit(const LintModel& model, Findings& out) {
  const std::vector<std::string>& ignored = model.policy.ignored;
  // Besides ending the check early, this guards the call of ignored.front() below.
  if (ignored.empty()) return;
  std::string list;
  for (const std::string& entry : ignored) list += (list.empty() ? "" : " ") + ShowText(entry);
  // The first ignored entry starts one colon after the last kept one: if that one starts at offset
  // 40 and is 5 bytes long, the position is that of offset 46.
  out.Add(PolicyPath(model),
          "names " + std::to_string(CFG_DIR_MAX + ignored.size()) + " entries; the library keeps the first " +
              std::to_string(CFG_DIR_MAX) + " and ignores " + list,
          {{"ignored", ignored}},
          PolicyFilePosition(model, EntryOffset(model, model.policy.configSlots.back()) +
                                        model.policy.configSlots.back().dir.size() + 1,
                             ignored.front()));
}

void CheckPolicyRelative(const LintModel& model, Findings& out) {
  for (const Slot& slot : model.policy.configSlots) {
    // Without the empty test an empty entry would count as relative too, since its first character
    // reads as a null. An entry such as " /a" is reported here as well as by CheckPolicyBlank.
    if (slot.dir.empty() || slot.dir[0] == '/') continue;
    out.Add(PolicyPath(model),
            EntryWords(slot) + " does not start with '/': it is resolved against each caller's working folder",
            EntryDetails(slot), EntryPosition(model, slot));
  }
}

// The lower of two slots naming one directory never wins; both the same
// text and two ways to one directory (a link) count.
void CheckPolicyDuplicate(const LintModel& model, Findings& out) {
  const std::vector<SlotRoot>& roots = model.index.roots;
  for (size_t low = 0; low < roots.size(); ++low) {
    for (size_t high = low + 1; high < roots.size(); ++high) {
      const PathLook& a = roots[low].look;
      const PathLook& b = roots[high].look;
      // Equal text needs no look at the device, so a directory named twice is reported even where
      // it does not exist.
      bool sameText = roots[low].slot.dir == roots[high].slot.dir;
      // Inode numbers are unique only within one file system, so the device must match as well.
      bool sameDir = a.kind == EntryKind::kDirectory && b.kind == EntryKind::kDirectory && a.dev == b.dev &&
                     a.ino == b.ino;
      if (!sameText && !sameDir) continue;
      Finding* finding = out.Add(roots[low].slot.dir,
              "slot " + std::to_string(roots[low].slot.number) + " is the same directory as slot " +
                  std::to_string(roots[high].slot.number) + " " + ShowText(roots[high].slot.dir) +
                  ": its copies never win",
              {{"slot", roots[low].slot.number}, {"same_as_slot", roots[high].slot.number},
               {"same_as", roots[high].slot.dir}});
      OnEntry(finding, model, roots[low].slot.number);
      // One finding for each lower slot, against the nearest higher match: if slots 1, 2 and 3 are
      // one directory, 1 is reported against 2 and 2 against 3.
      break;
    }
  }
}

void CheckViewEmpty(const LintModel& model, Findings& out) {
  std::optional<std::string> problem = EmptyViewProblem(model.policy.slots, model.root);
  if (problem) out.Add("/", *problem, {{"dirs", model.policy.slots.size()}});
}

// Reports a slot whose path is missing, is a dangling link or is no directory, each on the
// directory's path with the policy entry as the place to change.
void CheckDirMissing(const LintModel& model, Findings& out) {
  for (const SlotRoot& root : model.index.roots) {
    const std::string& dir = root.slot.dir;
    // An empty, blank-edged, relative or line-broken entry has a finding of its own.
    if (dir.empty() || HasLineBreak(dir) || IsBlank(dir.front()) || IsBlank(dir.back()) || dir[0] != '/') continue;
    Json details = {{"slot", root.slot.number}};
    Finding* finding = nullptr;
    // The order matters: a dangling link is not a directory either, so it must be tested before
    // the last branch, which would report it as a warning instead of at the check's own severity.
    if (!root.look.found) {
      finding = out.Add(dir, "slot " + std::to_string(root.slot.number) + ": the device has no such directory", details);
    } else if (root.look.kind == EntryKind::kDanglingLink) {
      finding = out.Add(dir, "slot " + std::to_string(root.slot.number) + ": a link to nothing", details);
    } else if (root.look.kind != EntryKind::kDirectory) {
      finding = out.AddAs(Severity::kWarning, dir,
                          "slot " + std::to_string(root.slot.number) + ": exists but is a " +
                              EntryKindName(root.look.kind) + ", not a directory",
                          details);
    }
    OnEntry(finding, model, root.slot.number);
  }
}

}  // namespace vctool
