// The shape of the table of commands: what each takes, and its answer.
// commands/ fills it; the command line and main are handed it.
#ifndef VELTOCUST_TOOL_CORE_COMMAND_TABLE_H
#define VELTOCUST_TOOL_CORE_COMMAND_TABLE_H

#include <string_view>

#include "core/answer.h"
#include "core/request.h"

namespace vctool {

struct CommandInfo {
  const char* name;
  const char* operands[2];  // operand names in order; null where there is none
  const char* summary;
  bool media;   // takes --media
  bool vendor;  // takes --vendor
  Answer (*answer)(const Request&);
  bool local = false;  // about the tool itself, answered on the machine, never in a view
  const char* optionalOperand = nullptr;  // an operand after the others that may be left out: "SUBDIR"
  bool ownViews = false;  // asks views of its own (compare): answered by the tool itself, outside any view
};

// Every command, in the order help lists them.
struct CommandTable {
  const CommandInfo* first;
  const CommandInfo* last;  // one past the end
  const CommandInfo* begin() const { return first; }
  const CommandInfo* end() const { return last; }
  // Null for an unknown name.
  const CommandInfo* Find(std::string_view name) const {
    for (const CommandInfo* info = first; info != last; ++info) {
      if (name == info->name) return info;
    }
    return nullptr;
  }
};

}  // namespace vctool

#endif
