// The shape of the table of commands: what each takes (its operands, its
// own options and their rules) and its answer. commands/ fills it, each
// command's row beside its answer; the command line, the help, the
// completions and main are handed it and name no command themselves.
#ifndef VELTOCUST_TOOL_CORE_COMMAND_TABLE_H
#define VELTOCUST_TOOL_CORE_COMMAND_TABLE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/answer.h"
#include "core/request.h"

namespace vctool {

// How an option takes its value on the command line.
enum class OptionArity {
  kFlag,   // no value: given or not
  kCount,  // no value, counted: -vv is 2
  kLast,   // one value; of several, the last one wins
  kEach,   // one value each time it is given; every one kept, in order
};

// What the command line held of one option that was given.
struct GivenOption {
  bool flag = false;                // kFlag (CLI11 takes --flag=false too)
  int count = 0;                    // kCount
  std::string value;                // kLast
  std::vector<std::string> values;  // kEach
};

// What a shell completes for an option's value besides its words.
enum class ValueShape { kAny, kFile, kDirectory };

struct OptionInfo {
  const char* shortName;  // "-o", or null
  const char* longName;   // "--output"
  const char* value;      // "FILE" for an option that takes one, null for a flag
  const char* help;       // for --help
  // Its entry in the man page's OPTIONS, in scdoc, each line a tab first;
  // the man page names the commands that take it.
  const char* manual;
  OptionArity arity;
  // Puts what was given into the request; called once, only when the option
  // was given. Null: the command line handles it itself (--help, --map).
  void (*store)(Request& request, const GivenOption& given);
  // "" or what is wrong with one value. Null: a value must be one of the
  // words, when there are words; any value else.
  std::string (*check)(const std::string& value) = nullptr;
  // The values it takes, for the check and for completion; null for none.
  std::vector<std::string> (*words)() = nullptr;
  ValueShape shape = ValueShape::kAny;
  bool commaList = false;  // several words in one value, separated by commas (delta --type)
  // The directory list depends on it: a completion that asks the tool for
  // the paths below the directories passes it on.
  bool shapesList = false;
  // For an option of several commands: the order in which a usage error
  // names the commands that take it, where that is not the table's
  // ("dirs find ..."). Which commands take it is their lists' say alone.
  const char* namedOrder = nullptr;
};

// A run of options, in the order help lists them. The options themselves
// live beside what reads them; a list names each once.
struct OptionList {
  const OptionInfo* const* first = nullptr;
  const OptionInfo* const* last = nullptr;
  const OptionInfo* const* begin() const { return first; }
  const OptionInfo* const* end() const { return last; }
};

template <size_t N>
constexpr OptionList ListOf(const OptionInfo* const (&options)[N]) {
  return {options, options + N};
}

// Rows of help under a heading of the command's own (lint's checks).
struct HelpSection {
  std::string heading;                                   // "Checks (lint --explain ID tells more):"
  std::vector<std::pair<std::string, std::string>> rows;  // head, text
};

// What a question about one path reads below each directory of the
// policy, besides the policy's own sources.
enum class PathReads {
  kNone,         // not a question about one path
  kDirectories,  // the directories alone
  kPath,         // PATH, and each end of it after a '/' (the hint that PATH may name a directory's own path)
  kEntry,        // the same, PATH's own entry described, its size included
  kDownload,     // RELPATH, described, and VERDIR/version.txt, below the COTA parameter directories too
};

struct CommandInfo {
  const char* name;
  const char* operands[2];  // operand names in order; null where there is none
  const char* summary;
  Answer (*answer)(const Request&);
  OptionList options = {};  // its own, besides the global ones
  // "" or the usage error of a request the options alone cannot refuse
  // (compare's two views); null: none.
  std::string (*validate)(const Request& request) = nullptr;
  HelpSection (*moreHelp)() = nullptr;  // a section of its own in its --help; null: none
  bool local = false;  // about the tool itself, answered on the machine, never in a view
  const char* optionalOperand = nullptr;  // an operand after the others that may be left out: "SUBDIR"
  // Asks views of its own (lint, report, compare): answered by the tool
  // itself, outside any view.
  bool ownViews = false;
  // What a question about one path reads: a first one reads only that of
  // an image.
  PathReads pathReads = PathReads::kNone;
  // The views it takes at most, each started by --root DIR or by --image
  // FILE of a super image: compare's two. With one, every view option
  // belongs to that view wherever it stands.
  int views = 1;
};

// Every command, in the order help lists them.
struct CommandTable {
  const CommandInfo* const* first;
  const CommandInfo* const* last;  // one past the end
  class Iterator {
   public:
    explicit Iterator(const CommandInfo* const* at) : at_(at) {}
    const CommandInfo& operator*() const { return **at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const CommandInfo* const* at_;
  };
  Iterator begin() const { return Iterator(first); }
  Iterator end() const { return Iterator(last); }
  // Null for an unknown name.
  const CommandInfo* Find(std::string_view name) const {
    for (const CommandInfo* const* info = first; info != last; ++info) {
      if (name == (*info)->name) return *info;
    }
    return nullptr;
  }
};

}  // namespace vctool

#endif
