// The commands: one table names them all, with what each takes; nothing
// else in the tool knows the list (the command line is handed it).
#ifndef VELTOCUST_TOOL_COMMANDS_COMMANDS_H
#define VELTOCUST_TOOL_COMMANDS_COMMANDS_H

#include <optional>

#include "core/answer.h"
#include "core/command_table.h"
#include "lint/finding.h"
#include "view/partial_image.h"

namespace vctool {


// Every command, in the order help lists them.
CommandTable Commands();

// Sets the properties and the data source type of the request, then answers
// its command. Throws LibraryFailure.
Answer RunQuery(const Request& request);

// Sets the properties and the data source type of the request. Throws
// LibraryFailure.
void ApplySettings(const Request& request);

// What a question about one path (dirs, find, find-all, explain, cat,
// download) reads of its view, for reading images in part; nothing for
// every other command. In commands/path_question.cpp.
std::optional<PathQuestion> PathQuestionFor(const Request& request);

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
// lint where the process stands, for a command answered in a view already
// (report): no view of its own; each finding's host file found by locate
// (none: not looked for).
Answer AnswerLintInPlace(const Request& request, const HostLocator& locate = {});
Answer AnswerDelta(const Request& request);
Answer AnswerCompare(const Request& request);
Answer AnswerCat(const Request& request);
Answer AnswerMatrix(const Request& request);
Answer AnswerReport(const Request& request);

}  // namespace vctool

#endif
