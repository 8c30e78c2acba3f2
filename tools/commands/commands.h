// The commands: one table names them all, with what each takes; nothing
// else in the tool knows the list.
#ifndef VELTOCUST_TOOL_COMMANDS_COMMANDS_H
#define VELTOCUST_TOOL_COMMANDS_COMMANDS_H

#include <string_view>

#include "commands/answer.h"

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
const CommandInfo* CommandsBegin();
const CommandInfo* CommandsEnd();
// Null for an unknown name.
const CommandInfo* FindCommand(std::string_view name);

// The answers, one per command; in commands/*.cpp.
Answer AnswerDirs(const Request& request);
Answer AnswerFind(const Request& request);
Answer AnswerFindAll(const Request& request);
Answer AnswerExplain(const Request& request);
Answer AnswerCotaDirs(const Request& request);
Answer AnswerDownload(const Request& request);
Answer AnswerRegion(const Request& request);
Answer AnswerPaths(const Request& request);
Answer AnswerCache(const Request& request);
Answer AnswerPolicy(const Request& request);
Answer AnswerLint(const Request& request);
Answer AnswerDelta(const Request& request);
Answer AnswerCompare(const Request& request);
Answer AnswerCat(const Request& request);
Answer AnswerMatrix(const Request& request);
Answer AnswerReport(const Request& request);

}  // namespace vctool

#endif
