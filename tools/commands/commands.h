// The commands: each one's row (what it takes, its own options and rules,
// its answer) lives beside its answer in commands/*.cpp, and one table
// (commands/table.cpp) lists the rows in help's order. The command line,
// help and the completions are handed the table; main and the answers ask
// a command's row for what it is (local, ownViews, pathReads).
#ifndef VELTOCUST_TOOL_COMMANDS_COMMANDS_H
#define VELTOCUST_TOOL_COMMANDS_COMMANDS_H

#include <optional>
#include <vector>

#include "core/answer.h"
#include "core/command_table.h"
#include "layers/walk.h"
#include "lint/finding.h"
#include "view/partial_image.h"

namespace vctool {

// Every command, in the order help lists them.
CommandTable Commands();

// The rows, each beside its command's answer.
extern const CommandInfo kDirsCommand, kFindCommand, kFindAllCommand;  // lookups.cpp
extern const CommandInfo kExplainCommand, kCatCommand;                 // copies.cpp
extern const CommandInfo kCotaDirsCommand, kRegionCommand, kPathsCommand;  // device.cpp
extern const CommandInfo kDownloadCommand, kPolicyCommand, kLintCommand, kDeltaCommand, kMatrixCommand,
    kReportCommand, kCompareCommand, kCacheCommand;

// Options that several commands take, in table.cpp; each command's own
// beside it.
extern const OptionInfo kMediaOption;       // dirs, find, ... lint, delta, compare, cat, matrix, report
extern const OptionInfo kIgnorePathOption;  // lint, delta
extern const OptionInfo kDiffOption;        // delta, compare
extern const OptionInfo kMultiOption;       // delta, matrix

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
// lint --json where the process stands, for a command answered in a view
// already (report): no view of its own; each finding's host file found by
// locate (none: not looked for). The findings it lists come apart from the
// rest of its data, whose "findings" is an empty list, so that a large
// view's are never one document: FindingJson gives each in its place.
struct LintInPlace {
  std::vector<Finding> listed;
  Json data;
};
LintInPlace AnswerLintInPlace(const Request& request, const HostLocator& locate = {}, LayerIndex* walked = nullptr);
Answer AnswerDelta(const Request& request);
Answer AnswerCompare(const Request& request);
Answer AnswerCat(const Request& request);
Answer AnswerMatrix(const Request& request);
Answer AnswerReport(const Request& request);
// report of two views: the change page, or its data with --json.
Answer AnswerChangeReport(const Request& request);

}  // namespace vctool

#endif
