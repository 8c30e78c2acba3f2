// policy: every policy source in the library's order, which one it used and
// why the others were skipped, the notes that apply, and the list.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "layers/policy_sources.h"
#include "layers/view_check.h"
#include "output/text.h"
#include "veltocust.h"
#include "view/view.h"

namespace vctool {
namespace {

// Explains how the directory policy came about, working from a single analysis that the rest of
// the code only reads. The sources come first, with their state and the reason for a skip, then
// the notes, the resulting directories by slot, and in a view the directories that no policy entry
// covers. Text and JSON are filled side by side from the same records, so a new detail usually
// needs a place in both.
const char* UseId(SourceUse use) {
  switch (use) {
    case SourceUse::kUsed: return "used";
    case SourceUse::kSkipped: return "skipped";
    case SourceUse::kNotRead: break;
  }
  return "not-read";
}

// A skipped source is explained by DescribeLook, and an empty description falls back to a general
// sentence so that the line never ends at the colon. A source that was not read leaves the switch
// and takes the last return.
std::string StateWords(const PolicySource& source) {
  switch (source.use) {
    case SourceUse::kUsed: return "used";
    case SourceUse::kSkipped: {
      std::string reason = DescribeLook(source);
      return "skipped: " + (reason.empty() ? std::string("the library got no text from it") : reason);
    }
    case SourceUse::kNotRead: break;
  }
  return "not read: a source before it gave the policy";
}

// The first four keys are present for each source; the others are added only when they apply, so a
// reader must test for them.
Json SourceJson(const PolicySource& source) {
  Json entry = {{"source", SourceKindId(source.kind)}, {"name", source.name}, {"state", UseId(source.use)},
                {"look", SourceLookId(source.look)}};
  std::string reason = DescribeLook(source);
  if (!reason.empty()) entry["reason"] = reason;
  // A negative size means there is none to report, while 0 is a real size and is written.
  if (source.size >= 0) entry["size"] = source.size;
  // The reported figure is one less than the stored limit: 100 is written as 99. A limit of 0 or
  // below leaves the key out.
  if (source.limit > 0) entry["limit"] = source.limit - 1;
  if (source.look == SourceLook::kNotRegular) entry["kind"] = EntryKindName(source.entryKind);
  if (!source.error.empty()) entry["error"] = source.error;
  if (!source.libraryErrors.empty()) entry["library_errors"] = source.libraryErrors;
  return entry;
}

std::vector<std::string> Notes(const PolicyAnalysis& policy, bool media) {
  std::vector<std::string> notes;
  // The value used is an index into the sources, so this note concerns the first source only, and
  // only when it supplied the policy.
  if (policy.used == 0) {
    const std::string& text = policy.sources[0].text;
    // The empty test must come first, since back() on an empty string is undefined. A text such as
    // "/a:/b:" ends in ':' and gets the note about an empty last entry; one ending in a line break
    // gets the other wording.
    if (!text.empty() && (text.back() == ':' || text.back() == '\n' || text.back() == '\r')) {
      notes.push_back("the COTA text is taken exactly as it stands: its final " +
                      std::string(text.back() == ':' ? "':' gives an empty last entry" : "line break stays in the last entry"));
    }
  }
  if (policy.colonTrimmed) notes.push_back("one trailing ':' dropped");
  if (!policy.ignored.empty()) {
    std::string list;
    for (const std::string& entry : policy.ignored) list += (list.empty() ? "" : " ") + ShowText(entry);
    notes.push_back("entries past " + std::to_string(CFG_DIR_MAX) + " ignored: " + list);
  }
  if (media) {
    // The media and config lists are compared position by position, up to the end of the shorter
    // one. Slots with the same directory in both are passed over, so a note appears only where the
    // media list differs.
    for (size_t i = 0; i < policy.slots.size() && i < policy.configSlots.size(); ++i) {
      if (policy.slots[i].dir == policy.configSlots[i].dir) continue;
      notes.push_back("media: slot " + std::to_string(policy.slots[i].number) + " " +
                      ShowText(policy.configSlots[i].dir) + " becomes " + ShowText(policy.slots[i].dir));
    }
  }
  return notes;
}

// Pads in bytes and returns text that already fills the width unchanged, with no gap added. With
// the width of 15 used below, a 9-byte source name gets 6 spaces, but one of 15 bytes would touch
// the name that follows.
std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

Answer AnswerPolicy(const Request& request) {
  PolicyAnalysis policy = AnalyzePolicy(DirectoryType(request));
  Answer answer;
  Json sources = Json::array();
  for (const PolicySource& source : policy.sources) {
    sources.push_back(SourceJson(source));
    answer.text += PadRight(SourceKindName(source.kind), 15) + ShowText(source.name) + ": " + StateWords(source) + "\n";
  }
  std::vector<std::string> notes = Notes(policy, request.media);
  // The blank line belongs to the notes and is left out with them.
  if (!notes.empty()) answer.text += "\n";
  for (const std::string& note : notes) answer.text += "note: " + note + "\n";
  answer.text += std::string("\n") + DirectoryTypeName(request) +
                 " directories; slot 0 is the lowest priority; a later slot overrides an earlier one:\n";
  Json dirs = Json::array();
  for (const Slot& slot : policy.slots) {
    dirs.push_back({{"slot", slot.number}, {"dir", slot.dir}});
    // Numbers below 10 get a leading space, so that " 9" and "10" line up.
    answer.text += (slot.number < 10 ? " " : "") + std::to_string(slot.number) + "  " + ShowText(slot.dir) + "\n";
  }
  // What the view holds outside every policy directory: only a view's
  // folders are a person's mistake to see; the device's own are its build.
  Json nearMisses = Json::array();
  // The search is made against the config slots even when the request is for media. Outside a view
  // it is not run, and "near_misses" is then an empty array.
  std::vector<NearMiss> misses = NeedsView(request) ? NearMisses(policy.configSlots) : std::vector<NearMiss>();
  if (!misses.empty()) answer.text += "\nin no policy directory, so none of their files takes effect:\n";
  for (const NearMiss& miss : misses) {
    nearMisses.push_back({{"dir", miss.dir}, {"files", miss.files}});
    answer.text += "    " + ShowText(miss.dir) + "  " + std::to_string(miss.files) + (miss.files == 1 ? " file" : " files") + "\n";
  }
  // A negative index means that no source gave the policy. It becomes null here, before it could
  // be used as a subscript.
  Json used = policy.used >= 0 ? Json(SourceKindId(policy.sources[policy.used].kind)) : Json(nullptr);
  answer.data = {{"sources", sources}, {"used", used}, {"notes", notes}, {"type", DirectoryTypeName(request)},
                 {"dirs", dirs}, {"near_misses", nearMisses}};
  return answer;
}

// ---- The row of policy ----

namespace {
constexpr const OptionInfo* kPolicyOptions[] = {&kMediaOption};
}  // namespace

constexpr CommandInfo kPolicyCommand = {
    "policy", {},
    "Every policy source in the library's order, with whether it was used or why it was skipped; the notes that "
    "apply; then the directory list, lowest priority first; in a view, the etc folders that hold files in no "
    "policy directory, with their file counts.",
    AnswerPolicy, ListOf(kPolicyOptions)};

}  // namespace vctool
