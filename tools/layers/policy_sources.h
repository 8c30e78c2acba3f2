// Where the directory policy came from: every source in the order the
// library tries them, what the tool finds at each, and which one the
// library used. The library is the judge of the last: its own log lines
// of one get_cfg_dir_list_type call say which source gave the text. The
// tool only adds what it sees at each source, to say why one was skipped.
#ifndef VELTOCUST_TOOL_LAYERS_POLICY_SOURCES_H
#define VELTOCUST_TOOL_LAYERS_POLICY_SOURCES_H

#include <string>
#include <vector>

#include "core/library.h"
#include "layers/entry_kind.h"

namespace vctool {

enum class SourceKind { kCotaFile, kEnvironment, kRecoveryFile, kDefault };

// What the tool finds at a source.
enum class SourceLook {
  kText,          // a readable file of an accepted size, a variable with a value, the default
  kAbsent,        // no entry at the path (or a link to nothing)
  kEmpty,         // a file of 0 bytes
  kTooLarge,      // a file of the limit or more
  kNotRegular,    // a FIFO, socket, directory or device: nothing the library can size
  kUnreadable,    // open fails (error)
  kFirstByteNul,  // read, but its text ends before it starts
  kUnset,         // the variable is not set
  kSetEmpty,      // the variable is set to ""
};

// How the library treated it.
enum class SourceUse { kSkipped, kUsed, kNotRead };

struct PolicySource {
  SourceKind kind = SourceKind::kDefault;
  std::string name;  // the file path, the variable's name, or "DEFAULT_CFG_DIR_POLICY"
  SourceLook look = SourceLook::kText;
  SourceUse use = SourceUse::kNotRead;
  long long size = -1;     // a file's size in bytes, when there is one
  int limit = 0;           // a file's buffer size: it is refused from this size on
  EntryKind entryKind = EntryKind::kOther;  // for kNotRegular and kAbsent (a link to nothing)
  std::string error;       // for kUnreadable: the errno text
  std::string text;        // what it holds up to the first NUL, as far as the tool could read it
  std::vector<std::string> libraryErrors;  // the library's error lines while it read this source
};

struct PolicyAnalysis {
  std::vector<PolicySource> sources;  // the library's order: COTA file, environment, recovery file, default
  int used = -1;                      // index of the one the library used; -1 if its lines did not say
  bool colonTrimmed = false;          // the library dropped one trailing ':' ("trim last ch")
  std::vector<Slot> slots;            // get_cfg_dir_list_type(type): the library's own list
  std::vector<Slot> configSlots;      // the same for CUST_TYPE_CONFIG, to show the media cut
  std::vector<std::string> ignored;   // entries of the used text past the 32 the library keeps
};

// Asks the library for the list of type (CUST_TYPE_CONFIG or _MEDIA),
// reading its log lines, and looks at every source. Throws LibraryFailure.
PolicyAnalysis AnalyzePolicy(int type);

// "COTA file", "environment", "recovery file", "default".
const char* SourceKindName(SourceKind kind);
// A short id for JSON: "cota", "env", "recovery", "default".
const char* SourceKindId(SourceKind kind);
// Why a source gave no text, in a few words: "absent", "too large (5000
// bytes, the limit is 4095)", "not a regular file (FIFO)", ...; empty for kText.
std::string DescribeLook(const PolicySource& source);
// A short id for JSON: "text", "absent", "empty", "too-large", ...
const char* SourceLookId(SourceLook look);

}  // namespace vctool

#endif
