/*
 * Joins two views of the directory policy: what the tool sees at each of four sources, and what
 * the library logs while it builds its list. AnalyzePolicy looks at the sources first, then
 * records one library call, turns its lines into Markers and derives from them the source used,
 * the errors of each file and the trimmed colon. The places in the sources vector are fixed, 0
 * COTA file, 1 environment, 2 recovery file, 3 default, and UsedSource and the error ranges depend
 * on them. The functions at the end only put the results into words.
 */
#include "layers/policy_sources.h"

#include <android/log.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "core/answer.h"
#include "layers/entry_kind.h"
#include "log_texts.h"
#include "output/log_echo.h"
#include "veltocust.h"

namespace vctool {
namespace {

PolicySource MakeSource(SourceKind kind, const char* name) {
  PolicySource source;
  source.kind = kind;
  // A std::string must not be built from a null pointer, so a null name becomes an empty one.
  source.name = name != nullptr ? name : "";
  return source;
}

// Reads at most count bytes; a FIFO never gets here (only regular files
// are opened), and O_NONBLOCK keeps a file swapped for one in between from
// stalling the tool.
void ReadFileText(PolicySource& source) {
  UniqueFd file(open(source.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) {
    source.look = SourceLook::kUnreadable;
    source.error = std::strerror(errno);
    return;
  }
  // The size was checked before the open, so the file may have grown since; the cap keeps the text
  // below the limit all the same.
  std::string bytes = ReadAtMost(file.get(), static_cast<size_t>(source.limit - 1));
  // The text ends where a C string would: the bytes "ab", NUL, "cd" give "ab". Without a NUL, find
  // returns npos and substr keeps everything.
  source.text = bytes.substr(0, bytes.find('\0'));
  if (source.text.empty()) source.look = bytes.empty() ? SourceLook::kEmpty : SourceLook::kFirstByteNul;
}

// Each test settles look and keeps the later ones from running, so only a regular file of 1 to
// limit - 1 bytes reaches ReadFileText, which may still change look.
PolicySource LookAtFile(SourceKind kind, const char* path, int limit) {
  PolicySource source = MakeSource(kind, path);
  source.limit = limit;
  PathLook look = LookAt(source.name);
  // Any failed lstat counts as absent. entryKind is kDanglingLink or stays kOther, which is how
  // DescribeLook tells the two apart.
  if (!look.found || look.kind == EntryKind::kDanglingLink) {
    source.look = SourceLook::kAbsent;
    source.entryKind = look.kind;
    return source;
  }
  source.size = look.size;
  if (look.kind != EntryKind::kRegular) {
    source.look = SourceLook::kNotRegular;
    source.entryKind = look.kind;
    source.size = -1;
    return source;
  }
  if (look.size == 0) {
    source.look = SourceLook::kEmpty;
  } else if (look.size >= limit) {
    source.look = SourceLook::kTooLarge;
  }
  if (source.look == SourceLook::kText) ReadFileText(source);
  return source;
}

PolicySource LookAtEnvironment() {
  const char* name = ENV_CUST_POLICY_DIRS;
  PolicySource source = MakeSource(SourceKind::kEnvironment, name);
  // getenv needs a real name, so a null one is treated like an unset variable.
  const char* value = name != nullptr ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    source.look = SourceLook::kUnset;
  } else if (value[0] == '\0') {
    source.look = SourceLook::kSetEmpty;
  } else {
    source.text = value;
  }
  return source;
}

// Where the library's lines of one get_cfg_dir_list_type call mark the
// steps of its choice; their texts are the library's own (log_texts.h).
struct Markers {
  int cotaText = -1;    // VC_FORMAT_COTA_POLICY: the COTA file gave the policy
  int noCota = -1;      // VC_TEXT_NO_COTA_POLICY
  int fallback = -1;    // VC_FORMAT_FALLBACK_POLICY: the environment or the recovery file
  int useDefault = -1;  // VC_FORMAT_DEFAULT_POLICY
  bool trimmed = false;  // VC_TEXT_TRIMMED_COLON
};

// Keeps positions rather than flags, because ErrorsBetween needs them as ends of a range. -1 means
// the line was not seen; of several matching lines the last one counts.
Markers FindMarkers(const std::vector<LogLine>& lines) {
  Markers markers;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string& text = lines[i].text;
    if (StartsWith(text, VC_TEXT_COTA_POLICY_LEAD)) markers.cotaText = i;
    if (text == VC_TEXT_NO_COTA_POLICY) markers.noCota = i;
    if (StartsWith(text, VC_TEXT_FALLBACK_POLICY_LEAD)) markers.fallback = i;
    // This line is recognised by its start and a middle part, so whatever text stands around the
    // middle does not matter.
    bool defaultUsed =
        StartsWith(text, VC_TEXT_DEFAULT_POLICY_LEAD) && text.find(VC_TEXT_DEFAULT_POLICY_MIDDLE) != std::string::npos;
    if (defaultUsed) markers.useDefault = i;
    if (text == VC_TEXT_TRIMMED_COLON) markers.trimmed = true;
  }
  return markers;
}

// The error lines between two markers belong to the file read between them.
std::vector<std::string> ErrorsBetween(const std::vector<LogLine>& lines, int from, int to) {
  std::vector<std::string> errors;
  // Both ends are exclusive, so the marker lines themselves are left out; from = -1 starts at the
  // first line.
  for (int i = from + 1; i < to && i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].priority == ANDROID_LOG_ERROR) errors.push_back(lines[i].text);
  }
  return errors;
}

// Turns the markers into an index of sources. The order of the tests matters: the default's line
// outranks a fallback line, and with none of the three the answer is -1, unknown.
int UsedSource(const Markers& markers, const std::vector<PolicySource>& sources) {
  if (markers.cotaText >= 0) return 0;
  if (markers.useDefault >= 0) return 3;
  if (markers.fallback < 0) return -1;
  // The library reads the variable first and the file only when it has no
  // value; both lead to the same "custPolicyDirs" line.
  return sources[1].look == SourceLook::kText ? 1 : 2;
}

// What of the used text lies past the library's 32 entries: the list itself
// is the library's, so the cut is where its entries end.
std::vector<std::string> IgnoredEntries(const PolicyAnalysis& analysis) {
  // A list shorter than CFG_DIR_MAX was not cut, so nothing can have been ignored.
  if (analysis.used < 0 || analysis.configSlots.size() < CFG_DIR_MAX) return {};
  std::string text = analysis.sources[analysis.used].text;
  // The library dropped this colon before splitting; left in place, it would add an empty entry at
  // the end.
  if (analysis.colonTrimmed && !text.empty()) text.pop_back();
  size_t kept = 0;
  // Each entry counts with the ':' after it. Were the list "/a" and "/bc", kept would be 3 + 4 =
  // 7, and in "/a:/bc:/d" the rest from offset 7 is "/d".
  for (const Slot& slot : analysis.configSlots) kept += slot.dir.size() + 1;
  // The text is shorter than kept when nothing follows the last entry, as its ':' is counted but
  // not there. Any other character than ':' at the cut means the entries do not line up with the
  // text, and then nothing is reported.
  if (text.size() < kept || text[kept - 1] != ':') return {};
  return Split(std::string_view(text).substr(kept), ':');
}

}  // namespace

PolicyAnalysis AnalyzePolicy(int type) {
  PolicyAnalysis analysis;
  // The library's reading of the data source type: 1 is vendor.
  bool vendor = DataSourceType() == 1;
  analysis.sources.push_back(LookAtFile(
      SourceKind::kCotaFile, vendor ? COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH : COTA_LIVE_UPDATE_CUST_DIRS_PATH,
      veltocust::shared::kCotaPolicyMaxBytes));
  analysis.sources.push_back(LookAtEnvironment());
  analysis.sources.push_back(LookAtFile(SourceKind::kRecoveryFile, RECOVERY_CUST_DIRS_PATH,
                                        veltocust::shared::kRecoveryPolicyMaxBytes));
  PolicySource fallback = MakeSource(SourceKind::kDefault, "DEFAULT_CFG_DIR_POLICY");
  fallback.text = DEFAULT_CFG_DIR_POLICY != nullptr ? DEFAULT_CFG_DIR_POLICY : "";
  analysis.sources.push_back(fallback);

  {
    // The block ends the recording before the second DirectorySlots call below, so the markers
    // describe one call only. It asks for CUST_TYPE_CONFIG whatever type is.
    LogRecording recording;
    analysis.configSlots = DirectorySlots(CUST_TYPE_CONFIG);
    const std::vector<LogLine>& lines = recording.lines();
    Markers markers = FindMarkers(lines);
    // Either line closes the reading of the COTA file, so the error lines before it belong to
    // source 0. With neither, no error is assigned.
    int cotaEnd = markers.cotaText >= 0 ? markers.cotaText : markers.noCota;
    if (cotaEnd >= 0) analysis.sources[0].libraryErrors = ErrorsBetween(lines, -1, cotaEnd);
    if (markers.noCota >= 0 && markers.fallback >= 0) {
      analysis.sources[2].libraryErrors = ErrorsBetween(lines, markers.noCota, markers.fallback);
    }
    analysis.colonTrimmed = markers.trimmed;
    analysis.used = UsedSource(markers, analysis.sources);
  }
  for (int i = 0; i < static_cast<int>(analysis.sources.size()); ++i) {
    SourceUse use = SourceUse::kNotRead;
    // With used = 2, sources 0 and 1 are skipped, 2 is used and 3 is not read. With used = -1 all
    // stay kNotRead.
    if (analysis.used >= 0) use = i < analysis.used ? SourceUse::kSkipped : i == analysis.used ? SourceUse::kUsed
                                                                                                : SourceUse::kNotRead;
    analysis.sources[i].use = use;
  }
  analysis.slots = type == CUST_TYPE_CONFIG ? analysis.configSlots : DirectorySlots(type);
  // Must come after used, colonTrimmed and configSlots are set, since IgnoredEntries reads all
  // three.
  analysis.ignored = IgnoredEntries(analysis);
  return analysis;
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kCotaFile: return "COTA file";
    case SourceKind::kEnvironment: return "environment";
    case SourceKind::kRecoveryFile: return "recovery file";
    case SourceKind::kDefault: break;
  }
  return "default";
}

const char* SourceKindId(SourceKind kind) {
  switch (kind) {
    case SourceKind::kCotaFile: return "cota";
    case SourceKind::kEnvironment: return "env";
    case SourceKind::kRecoveryFile: return "recovery";
    case SourceKind::kDefault: break;
  }
  return "default";
}

// There is no default label, so a compiler that checks enum switches can point out an enumerator
// without a case.
const char* SourceLookId(SourceLook look) {
  switch (look) {
    case SourceLook::kText: return "text";
    case SourceLook::kAbsent: return "absent";
    case SourceLook::kEmpty: return "empty";
    case SourceLook::kTooLarge: return "too-large";
    case SourceLook::kNotRegular: return "not-regular";
    case SourceLook::kUnreadable: return "unreadable";
    case SourceLook::kFirstByteNul: return "first-byte-nul";
    case SourceLook::kUnset: return "unset";
    case SourceLook::kSetEmpty: break;
  }
  return "set-empty";
}

std::string DescribeLook(const PolicySource& source) {
  switch (source.look) {
    case SourceLook::kText: return "";
    case SourceLook::kAbsent:
      return source.entryKind == EntryKind::kDanglingLink ? "absent (a link to nothing)" : "absent";
    case SourceLook::kEmpty: return "empty";
    case SourceLook::kTooLarge:
      // A file of exactly limit bytes is refused, so the number shown is the largest size
      // accepted.
      return "too large (" + std::to_string(source.size) + " bytes, the limit is " +
             std::to_string(source.limit - 1) + ")";
    case SourceLook::kNotRegular: return std::string("not a regular file (") + EntryKindName(source.entryKind) + ")";
    case SourceLook::kUnreadable: return "unreadable (" + source.error + ")";
    case SourceLook::kFirstByteNul: return "its first byte is NUL, so its text is empty";
    case SourceLook::kUnset: return "unset";
    case SourceLook::kSetEmpty: break;
  }
  return "set but empty";
}

}  // namespace vctool
